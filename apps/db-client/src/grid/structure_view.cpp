/*
 * Lays out and paints a table's structure as up to three stacked sections, columns, keys and
 * indexes, under a title line, with vertical scrolling. StructureMetrics turns measured line
 * heights into row, band, title and caption sizes, layout_structure stacks the sections in content
 * coordinates from y 0, and paint shifts them by the scroll offset and draws only what meets the
 * view. prepare must run before paint and scrolling, since it stores the metrics and layout they
 * read; it resets the offset only when another schema and table are shown. Headers and rows share
 * the fixed x positions of structure_columns and the widths of structure_cell_width.
 */
#include "grid/structure_view.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "ui/display_name.h"
#include "ui/catalog_look.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::Color;
using vesk_ui::Rect;

namespace {

// Space after each section's last row before the next section's caption.
constexpr double kSectionGap = 18;

// Decides whether the Keys section exists: any primary-key column or any foreign key; each takes
// one row there.
bool has_keys(const TableStructure& r) {
  return !r.foreign_keys.empty() ||
         std::any_of(r.columns.begin(), r.columns.end(), [](const ColumnInfo& c) { return c.primary_key; });
}

std::size_t primary_key_count(const TableStructure& r) {
  return static_cast<std::size_t>(
      std::count_if(r.columns.begin(), r.columns.end(), [](const ColumnInfo& c) { return c.primary_key; }));
}

std::string_view caption_of(StructureSectionKind kind) {
  switch (kind) {
    case StructureSectionKind::Columns: return "COLUMNS";
    case StructureSectionKind::Keys: return "KEYS";
    case StructureSectionKind::Indexes: return "INDEXES";
  }
  // Reached only for a value outside the three enumerators, which then gets an empty caption.
  return "";
}

struct Cell {
  std::string text;
  Color color;
};

// No separator goes before the first part; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Each metric is a line height plus padding with a floor; e.g. a 15 px line for 12.5 px text gives
// max(25, 26) = 26, a 20 px one gives 30.
StructureMetrics StructureMetrics::from_text_heights(double h12_5, double h11_5, double h16, double h11) {
  return {std::max(h12_5 + 10, 26.0), std::max(h11_5 + 12, 28.0), std::max(h16 + 10, 30.0),
          std::max(h11 + 4, 18.0)};
}

// The four sizes are the ones paint draws with: 12.5 for rows, 11.5 for header bands, 16 for the
// title, 11 for captions.
StructureMetrics StructureMetrics::measure(vesk_ui::TextRenderer& text) {
  return from_text_heights(text.line_height(12.5), text.line_height(11.5), text.line_height(16),
                           text.line_height(11));
}

std::string index_columns_text(const IndexInfo& index) {
  // e.g. columns a and b, included c and predicate "x > 0" give "a, b INCLUDE (c) WHERE x > 0".
  std::string text = join(index.columns, ", ");
  if (!index.included.empty()) text += " INCLUDE (" + join(index.included, ", ") + ")";
  if (index.predicate) text += " WHERE " + *index.predicate;
  return text;
}

std::string structure_title(const TableStructure& relation) {
  // The row part appears only when row_count_text gives a count, otherwise the title ends at
  // "columns)".
  auto rows = row_count_text(relation);
  return fmt::format("{}   ({} columns{})", display_name(relation.name), relation.columns.size(),
                     rows ? fmt::format(", {} rows", *rows) : std::string());
}

StructureLayout layout_structure(const TableStructure& relation, const StructureMetrics& m) {
  StructureLayout layout;
  double y = m.title;
  // Each section is caption, gap, header band, then its rows, and the next starts where it ends;
  // e.g. title 30, caption gap 18, band 28, row 26 and 3 columns put the caption at 30, the band
  // at 48, the rows at 76 and the end at 154.
  auto add = [&](StructureSectionKind kind, std::size_t rows) {
    StructureSection s;
    s.kind = kind;
    s.caption_y = y;
    s.band_y = y + m.caption_gap;
    s.rows_y = s.band_y + m.band;
    s.rows = rows;
    s.end_y = s.rows_y + static_cast<double>(rows) * m.row;
    layout.sections.push_back(s);
    y = s.end_y;
  };
  // The Columns section is always laid out, even with no columns, so a caption and header band
  // still show.
  add(StructureSectionKind::Columns, relation.columns.size());
  if (has_keys(relation)) {
    // kSectionGap goes only before the later sections, not before the first.
    y += kSectionGap;
    add(StructureSectionKind::Keys, primary_key_count(relation) + relation.foreign_keys.size());
  }
  if (!relation.indexes.empty()) {
    y += kSectionGap;
    add(StructureSectionKind::Indexes, relation.indexes.size());
  }
  // The height is where the last section ends, so max_offset scrolls exactly to its last row.
  layout.height = y;
  return layout;
}

std::vector<StructureColumn> structure_columns(StructureSectionKind kind) {
  switch (kind) {
    case StructureSectionKind::Columns:
      // x positions are pixels from the view's left edge; each cell's text starts 6 px in.
      return {{"Name", 0}, {"Type", 200}, {"Null", 360}, {"Key", 430}, {"Default", 510}};
    case StructureSectionKind::Keys: return {{"Constraint", 0}, {"Column", 220}, {"References", 360}};
    case StructureSectionKind::Indexes: return {{"Index", 0}, {"Unique", 240}, {"Columns", 330}};
  }
  return {};
}

double structure_cell_width(StructureSectionKind kind, std::size_t index, double width) {
  auto columns = structure_columns(kind);
  if (index >= columns.size()) return 0;
  // A cell's text starts 6 px into its column and may run to the next column's edge, which
  // leaves 6 px before the next text; the last column keeps 6 px from the view's right edge.
  double end = index + 1 < columns.size() ? columns[index + 1].x : width - 6;
  // The Name column ends 4 px before the Type column's badge.
  if (kind == StructureSectionKind::Columns && index == 0) end = StructureView::kBadgeX - 4;
  // e.g. Type runs from 200 to Null at 360, giving 360 - 200 - 6 = 154 px; Default in an 800 px
  // view gets 794 - 510 - 6 = 278; a view too narrow gives 0.
  return std::max(end - columns[index].x - 6, 0.0);
}

void StructureView::prepare(const TableStructure& relation, std::string_view schema, vesk_ui::TextRenderer& text) {
  prepare(relation, schema, StructureMetrics::measure(text));
}

void StructureView::prepare(const TableStructure& relation, std::string_view schema, const StructureMetrics& metrics) {
  // Schema and name are joined by a NUL byte, so ("a", "bc") and ("ab", "c") make different keys.
  std::string key;
  key.reserve(schema.size() + 1 + relation.name.size());
  key.append(schema).push_back('\0');
  key.append(relation.name);
  // Repaints of the same relation keep the scroll position; only another relation starts at the
  // top.
  if (key != shown_) {
    shown_ = std::move(key);
    offset_ = 0;
  }
  metrics_ = metrics;
  // The layout is rebuilt on every call, since metrics or structure may have changed, and the
  // offset is clamped again in case the content got shorter.
  layout_ = layout_structure(relation, metrics_);
  offset_ = std::clamp(offset_, 0.0, max_offset());
}

double StructureView::max_offset() const { return std::max(layout_.height - rect_.height(), 0.0); }

void StructureView::scroll_lines(double lines) {
  // Each line is three rows; positive lines lower the offset, moving toward the top, clamped to
  // 0..max_offset.
  offset_ = std::clamp(offset_ - lines * 3 * metrics_.row, 0.0, max_offset());
}

std::vector<StructureSectionRect> StructureView::paint(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text,
                                                       const vesk_ui::Theme& theme, const WorkspaceColors& palette,
                                                       const TableStructure& relation) const {
  // One rect per laid-out section, visible or not, from its caption to its last row, intersected
  // with the view; an empty view returns none and draws nothing.
  std::vector<StructureSectionRect> painted;
  const Rect& r = rect_;
  if (r.is_empty()) return painted;
  const auto& c = theme.colors;
  const StructureMetrics& m = metrics_;
  const double top = r.y0 - offset_;  // where the content's y = 0 lands
  const double width = r.width();
  scene.push_clip(r);

  // True when [y0, y1) overlaps the view vertically by any amount.
  auto visible = [&](double y0, double y1) { return y1 > r.y0 && y0 < r.y1; };
  auto draw_cell = [&](std::string_view s, Color color, double x, double y0, double h, double size, double max_w) {
    // Empty text and columns under 1 px draw nothing, which is how the unfilled entries of cells
    // stay blank.
    if (s.empty() || max_w < 1) return;
    std::string cut = text.elide_to_width(s, max_w, size);
    vesk_ui::Size sz = text.measure(cut, size);
    text.draw_text(scene, cut, color, {x, y0 + (h - sz.height) / 2}, size);
  };

  if (visible(top, top + m.title)) {
    std::string title = text.elide_to_width(structure_title(relation), std::max(width - 8, 0.0), 16);
    text.draw_text(scene, title, c.text, {r.x0 + 4, top}, 16);
  }

  // Primary-key column indices in column order: Keys rows 0..n-1 are these, later rows are the
  // foreign keys.
  std::vector<std::size_t> primary_keys;
  for (std::size_t i = 0; i < relation.columns.size(); ++i)
    if (relation.columns[i].primary_key) primary_keys.push_back(i);
  for (const StructureSection& section : layout_.sections) {
    const auto columns = structure_columns(section.kind);
    const double caption_y = top + section.caption_y;
    const double band_y = top + section.band_y;
    const double rows_y = top + section.rows_y;
    painted.push_back({section.kind, section.rows, Rect{r.x0, caption_y, r.x1, top + section.end_y}.intersect(r)});

    if (visible(caption_y, band_y)) text.draw_text(scene, caption_of(section.kind), c.muted_text, {r.x0, caption_y}, 11);
    if (visible(band_y, rows_y)) {
      scene.fill_rect({r.x0, band_y, r.x1, rows_y}, palette.header_fill);
      scene.line({r.x0, rows_y - 0.5}, {r.x1, rows_y - 0.5}, palette.grid_line);
      for (std::size_t i = 0; i < columns.size(); ++i)
        draw_cell(columns[i].label, c.text, r.x0 + columns[i].x + 6, band_y, m.band, 11.5,
                  structure_cell_width(section.kind, i, width));
    }

    // Only the rows inside the view cost anything.
    auto first = static_cast<std::size_t>(std::max(std::floor((r.y0 - rows_y) / m.row), 0.0));
    // e.g. rows starting 50 px above the view with 26 px rows give first = floor(50/26) = 1,
    // skipping row 0; the loop stops at the first row that starts at or below the view's bottom.
    for (std::size_t i = first; i < section.rows; ++i) {
      const double y = rows_y + static_cast<double>(i) * m.row;
      if (y >= r.y1) break;
      // Five cells, the most any section has; those left default have empty text.
      std::array<Cell, 5> cells{};
      bool striped = i % 2 == 1;
      switch (section.kind) {
        case StructureSectionKind::Columns: {
          const ColumnInfo& col = relation.columns[i];
          cells[0] = {display_name(col.name), c.text};
          cells[1] = {display_name(col.data_type), c.muted_text};
          cells[2] = col.not_null ? Cell{"NOT NULL", c.danger} : Cell{"nullable", c.muted_text};
          if (col.primary_key) cells[3] = {"PK", c.warning};
          if (col.default_value) cells[4] = {*col.default_value, c.muted_text};
          break;
        }
        case StructureSectionKind::Keys: {
          if (i < primary_keys.size()) {
            cells[0] = {"PRIMARY KEY", c.warning};
            cells[1] = {display_name(relation.columns[primary_keys[i]].name), c.text};
            cells[2] = {"—", c.muted_text};
            // Keys rows are striped by kind rather than alternately: primary keys always, foreign
            // keys never.
            striped = true;
          } else {
            const ForeignKeyInfo& fk = relation.foreign_keys[i - primary_keys.size()];
            cells[0] = {"FOREIGN KEY", c.info};
            cells[1] = {display_name(fk.column), c.text};
            cells[2] = {fmt::format("{}.{}", display_name(fk.referenced_table), display_name(fk.referenced_column)),
                        c.muted_text};
            striped = false;
          }
          break;
        }
        case StructureSectionKind::Indexes: {
          const IndexInfo& index = relation.indexes[i];
          cells[0] = {display_name(index.name), c.text};
          cells[1] = index.unique ? Cell{"UNIQUE", c.success} : Cell{"—", c.muted_text};
          cells[2] = {display_name(index_columns_text(index)), c.muted_text};
          break;
        }
      }
      // The stripe goes down before the badge and text so they sit on top of it.
      if (striped) scene.fill_rect({r.x0, y, r.x1, y + m.row}, palette.stripe_fill);
      if (section.kind == StructureSectionKind::Columns) {
        TypeClass cls = relation.columns[i].type_class;
        // The badge sits at kBadgeX, which is why structure_cell_width ends the Name column 4 px
        // before it.
        paint_type_badge(scene, text, c, r.x0 + kBadgeX, y, y + m.row, type_class_color(cls, c),
                         type_class_glyph(cls));
      }
      for (std::size_t k = 0; k < columns.size(); ++k)
        draw_cell(cells[k].text, cells[k].color, r.x0 + columns[k].x + 6, y, m.row, 12.5,
                  structure_cell_width(section.kind, k, width));
    }
  }
  // Matches the push_clip above; the empty-view return leaves before that push, so no clip is left
  // open.
  scene.pop_clip();
  return painted;
}

}  // namespace db_client
