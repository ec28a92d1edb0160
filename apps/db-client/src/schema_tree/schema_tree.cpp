/*
 * Turns a catalogue into the flat row list that `SchemaTree` lays out, scrolls, hit-tests and
 * paints. `prepare` must run after `set_rect` and before any other layout call, because the row
 * and header heights and the row list it stores drive `visible_rows`, `max_offset`, `row_rect` and
 * `hit`. Rows hold positions, not pointers. Each consumer (`hit` via the stored rows,
 * `apply_toggle`, `shown_rows`) re-resolves them against the catalogue it is given and drops rows
 * that no longer fit. `paint` builds a byte key of everything the pixels depend on and hands
 * `paint_rows` to the layer cache as the drawing callback.
 */
#include "schema_tree/schema_tree.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <fmt/format.h>

#include "ui/display_name.h"
#include "ui/catalog_look.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::Point;
using vesk_ui::Rect;

std::vector<TreeRow> flatten_tree(const Catalog& catalog, const TreeExpansion& expansion) {
  std::vector<TreeRow> rows;
  // Exactly the rows of the schemas, plus what expansion adds: one allocation in the common case.
  rows.reserve(catalog.schemas.size());
  for (std::uint32_t s = 0; s < catalog.schemas.size(); ++s) {
    const CatalogSchema& schema = catalog.schemas[s];
    rows.push_back({TreeRowKind::Schema, s, 0, 0});
    if (!expansion.schema_expanded(schema.name)) continue;
    for (std::uint32_t t = 0; t < schema.tables.size(); ++t) {
      const TableStructure& table = schema.tables[t];
      rows.push_back({TreeRowKind::Table, s, t, 0});
      // The emptiness test skips the set lookup in the usual case where no relation is expanded.
      if (expansion.tables.empty() || !expansion.table_expanded(schema.name, table.name)) continue;
      for (std::uint32_t c = 0; c < table.columns.size(); ++c) rows.push_back({TreeRowKind::Column, s, t, c});
    }
  }
  return rows;
}

std::string column_line_text(const ColumnInfo& column) {
  // A key column shows only "  PK"; the " ·" mark is kept for NOT NULL columns that are not keys,
  // so a NOT NULL primary key is not marked twice.
  return fmt::format("{}{}{}  {}", display_name(column.name), column.primary_key ? "  PK" : "",
                     column.not_null && !column.primary_key ? " ·" : "", display_name(column.data_type));
}

namespace {

// The relation a row belongs to, or null when the row no longer fits the catalogue.
const TableStructure* relation_of(const Catalog& catalog, const TreeRow& row) {
  // Schema rows have no relation; out-of-range indices arise when rows were flattened from an
  // earlier, larger catalogue.
  if (row.kind == TreeRowKind::Schema || row.schema >= catalog.schemas.size()) return nullptr;
  const auto& tables = catalog.schemas[row.schema].tables;
  return row.table < tables.size() ? &tables[row.table] : nullptr;
}

// Vertical start that centres text in a band, e.g. y0 = 100, height 24, text 16 gives 104.
double centred(double y0, double height, double text_height) { return y0 + (height - text_height) / 2; }

}  // namespace

std::optional<TreeTableRef> relation_ref(const Catalog& catalog, const TreeRow& row) {
  const TableStructure* table = relation_of(catalog, row);
  if (!table) return std::nullopt;
  return TreeTableRef{catalog.schemas[row.schema].name, table->name};
}

void SchemaTree::prepare(const Catalog& catalog, vesk_ui::TextRenderer& text) {
  prepare(catalog, text.line_height(12.5), text.line_height(10));
}

void SchemaTree::prepare(const Catalog& catalog, double text_height_12_5, double text_height_10) {
  // Heights have floors: a 14 px line gives max(22, 24) = 24, an 18 px line gives 26.
  row_height_ = std::max(text_height_12_5 + 8, 24.0);
  header_height_ = std::max(text_height_10 + 12, 26.0);
  rows_ = flatten_tree(catalog, expansion_);
  // The clamp comes after flattening because `max_offset` depends on the new row count and the
  // heights just set.
  offset_ = std::min(offset_, max_offset());
}

std::size_t SchemaTree::visible_rows() const {
  double available = rect_.height() - header_height_;
  // The negated comparison also returns 0 when `available` is NaN, not only when it is zero or
  // negative.
  if (!(available > 0)) return 0;
  // E.g. a 200 px rect with a 26 px header and 24 px rows: 174 / 24 = 7.25, so 7 whole rows.
  return static_cast<std::size_t>(std::floor(available / row_height_));
}

std::size_t SchemaTree::max_offset() const {
  std::size_t visible = visible_rows();
  // E.g. 10 rows with 7 visible allows offsets 0 to 3; fewer rows than fit gives 0.
  return rows_.size() > visible ? rows_.size() - visible : 0;
}

void SchemaTree::reveal_row(std::size_t index) {
  // Treating a zero-row view as one row still moves the offset onto `index` instead of leaving it
  // unchanged.
  std::size_t visible = std::max<std::size_t>(visible_rows(), 1);
  if (index < offset_) offset_ = index;
  else if (index >= offset_ + visible) offset_ = index - visible + 1;
}

Rect SchemaTree::row_rect(std::size_t index) const {
  // Rows above the offset, beyond the list, or below the last whole visible row get an empty
  // rectangle.
  if (index < offset_ || index >= rows_.size()) return {};
  std::size_t k = index - offset_;
  if (k >= visible_rows()) return {};
  double y = rect_.y0 + header_height_ + static_cast<double>(k) * row_height_;
  return {rect_.x0, y, rect_.x1, y + row_height_};
}

std::optional<TreePress> SchemaTree::hit(Point p) const {
  double top = rect_.y0 + header_height_;
  if (!rect_.contains(p) || p.y < top) return std::nullopt;
  // E.g. a point 50 px below the header with 24 px rows lands in visible slot 2, i.e. row `offset_
  // + 2`.
  auto k = static_cast<std::size_t>(std::floor((p.y - top) / row_height_));
  // Only painted rows answer: the strip under the last whole row shows nothing to press.
  if (k >= visible_rows() || offset_ + k >= rows_.size()) return std::nullopt;
  TreePress press;
  press.row = offset_ + k;
  press.target = rows_[press.row];
  switch (press.target.kind) {
    case TreeRowKind::Schema: press.effect = TreePress::Effect::ToggleSchema; break;
    case TreeRowKind::Table:
      // The zone is measured from the tree's left edge, so only the chevron area of a relation row
      // toggles its columns; the rest selects it.
      press.effect = p.x < rect_.x0 + kChevronZone ? TreePress::Effect::ToggleTable : TreePress::Effect::SelectTable;
      break;
    case TreeRowKind::Column: press.effect = TreePress::Effect::SelectTable; break;
  }
  return press;
}

void SchemaTree::toggle_schema(const std::string& schema) {
  if (auto it = expansion_.schemas.find(schema); it != expansion_.schemas.end())
    expansion_.schemas.erase(it);
  else
    expansion_.schemas.insert(schema);
}

void SchemaTree::toggle_table(const std::string& schema, const std::string& table) {
  TreeTableRef ref{schema, table};
  if (auto it = expansion_.tables.find(ref); it != expansion_.tables.end())
    expansion_.tables.erase(it);
  else
    expansion_.tables.insert(std::move(ref));
}

void SchemaTree::apply_toggle(const TreePress& press, const Catalog& catalog) {
  const TreeRow& row = press.target;
  // The press may come from rows flattened against an older catalogue, so its schema index is
  // checked before use.
  if (row.schema >= catalog.schemas.size()) return;
  const CatalogSchema& schema = catalog.schemas[row.schema];
  if (press.effect == TreePress::Effect::ToggleSchema) {
    toggle_schema(schema.name);
  } else if (press.effect == TreePress::Effect::ToggleTable) {
    // `relation_of` rechecks the table index; a stale ToggleTable press whose table is gone does
    // nothing.
    if (const TableStructure* table = relation_of(catalog, row)) toggle_table(schema.name, table->name);
  }
}

void SchemaTree::scroll_lines(double lines) {
  // E.g. lines = 1.0 gives delta 3, so offset 5 becomes 2; lines = -2.0 adds 6. A signed type lets
  // the result go below zero before the clamp.
  auto delta = static_cast<long long>(std::lround(lines * 3));
  auto next = static_cast<long long>(offset_) - delta;
  // The upper bound keeps the last page full; the lower bound stops at the top.
  offset_ = static_cast<std::size_t>(std::clamp(next, 0LL, static_cast<long long>(max_offset())));
}

std::vector<SchemaTree::Shown> SchemaTree::shown_rows(const Catalog& catalog) const {
  std::vector<Shown> shown;
  const std::size_t visible = visible_rows();
  for (std::size_t k = 0; k < visible && offset_ + k < rows_.size(); ++k) {
    const TreeRow& row = rows_[offset_ + k];
    // Rows flattened from an older catalogue stop at the first that no longer fits.
    if (row.schema >= catalog.schemas.size()) break;
    // The table and column pointers stay null for a schema row.
    Shown s{offset_ + k, &catalog.schemas[row.schema], nullptr, nullptr};
    if (row.kind != TreeRowKind::Schema) {
      s.table = relation_of(catalog, row);
      // A mismatch ends the list rather than skipping the row, so nothing is drawn after the first
      // stale row.
      if (!s.table) break;
      if (row.kind == TreeRowKind::Column) {
        if (row.column >= s.table->columns.size()) break;
        s.column = &s.table->columns[row.column];
      }
    }
    shown.push_back(s);
  }
  return shown;
}

namespace {

template <typename T>
void put_value(std::string& key, const T& value) {
  // The value's raw bytes go into the key, which is only meaningful for trivially copyable types.
  static_assert(std::is_trivially_copyable_v<T>);
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& key, std::string_view text) {
  // The length prefix keeps adjacent texts apart: "ab" then "c" and "a" then "bc" give different
  // keys.
  put_value(key, text.size());
  key.append(text);
}

}  // namespace

std::vector<TreeRowRect> SchemaTree::paint(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text,
                                           const vesk_ui::Theme& theme, const WorkspaceColors& palette,
                                           const Catalog& catalog, const std::optional<TreeTableRef>& selected) const {
  std::vector<TreeRowRect> painted;
  if (rect_.is_empty()) return painted;
  const std::vector<Shown> shown = shown_rows(catalog);
  painted.reserve(shown.size());
  // Rectangles come from the resolved rows only, so stale rows cut off by `shown_rows` are neither
  // painted nor reported.
  for (const Shown& s : shown) painted.push_back({s.index, row_rect(s.index)});

  // Everything the rows' pixels depend on, so that an unchanged tree is composited from the
  // image of the last frame that painted it.
  std::string key;
  put_value(key, rect_);
  put_value(key, row_height_);
  put_value(key, header_height_);
  put_value(key, theme.colors);
  put_value(key, palette);
  // The renderer's address is part of the key, so a different text renderer never reuses an image
  // drawn by another.
  const void* renderer = &text;
  put_value(key, renderer);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    const TreeRow& row = rows_[s.index];
    put_value(key, row.kind);
    put_text(key, s.schema->name);
    if (row.kind == TreeRowKind::Schema) {
      put_value(key, expansion_.schema_expanded(s.schema->name));
      put_value(key, s.schema->tables.size());
      continue;
    }
    put_value(key, is_selected(s, selected));
    // Hover is recorded per row, so moving the pointer between rows changes the key while moving
    // within a row does not.
    put_value(key, row_fill(painted[i].rect).contains(pointer_));
    put_text(key, s.table->name);
    if (row.kind == TreeRowKind::Table) {
      put_value(key, s.table->is_view);
      put_value(key, expansion_.table_expanded(s.schema->name, s.table->name));
      put_text(key, row_count_text(*s.table).value_or(""));
      continue;
    }
    put_value(key, s.column->type_class);
    put_text(key, column_line_text(*s.column));
  }

  // `paint_rows` is the drawing callback handed to the cache with this key; the header describes
  // reuse of the last image when nothing the rows show has changed.
  cache_.draw(scene, rect_, key, [&](vesk_ui::Scene& layer) { paint_rows(layer, text, theme, palette, shown, selected); });
  return painted;
}

bool SchemaTree::is_selected(const Shown& s, const std::optional<TreeTableRef>& selected) const {
  // Only a Table row highlights; column rows of the selected relation stay unfilled.
  return rows_[s.index].kind == TreeRowKind::Table && selected && selected->schema == s.schema->name &&
         selected->table == s.table->name;
}

void SchemaTree::paint_rows(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
                            const WorkspaceColors& palette, const std::vector<Shown>& shown,
                            const std::optional<TreeTableRef>& selected) const {
  const Rect& t = rect_;
  const auto& c = theme.colors;
  const double w = t.width();
  // Clipping keeps elided or centred text from spilling outside the tree; the matching pop ends
  // the function.
  scene.push_clip(t);

  vesk_ui::Size label = text.measure("SCHEMA", 10);
  text.draw_text(scene, "SCHEMA", c.muted_text, {t.x0 + 14, centred(t.y0, header_height_, label.height)}, 10);

  for (const Shown& s : shown) {
    const TreeRow& row = rows_[s.index];
    const CatalogSchema& schema = *s.schema;
    const Rect row_area = row_rect(s.index);
    const double y = row_area.y0;

    if (row.kind == TreeRowKind::Schema) {
      bool open = expansion_.schema_expanded(schema.name);
      std::string_view chevron = open ? "▾" : "▸";
      vesk_ui::Size ch = text.measure(chevron, 11);
      text.draw_text(scene, chevron, c.muted_text, {t.x0 + 8, centred(y, row_height_, ch.height)}, 11);
      std::string count = fmt::format("{}", schema.tables.size());
      vesk_ui::Size cs = text.measure(count, 11);
      double count_x = t.x1 - 12 - cs.width;
      text.draw_text(scene, count, c.muted_text, {count_x, centred(y, row_height_, cs.height)}, 11);
      // The name stops short of the count rather than running under it.
      std::string name = text.elide_to_width(display_name(schema.name), std::max(count_x - 8 - (t.x0 + 24), 24.0), 12.5);
      vesk_ui::Size ns = text.measure(name, 12.5);
      text.draw_text(scene, name, c.text, {t.x0 + 24, centred(y, row_height_, ns.height)}, 12.5);
      continue;
    }

    const TableStructure& table = *s.table;
    const Rect fill = row_fill(row_area);
    if (is_selected(s, selected))
      scene.fill_rounded_rect(fill, 5, palette.selected_fill);
    else if (fill.contains(pointer_))
      scene.fill_rounded_rect(fill, 5, palette.hover_fill);

    if (row.kind == TreeRowKind::Table) {
      bool open = expansion_.table_expanded(schema.name, table.name);
      std::string_view chevron = open ? "▾" : "▸";
      vesk_ui::Size ch = text.measure(chevron, 10);
      text.draw_text(scene, chevron, c.muted_text, {t.x0 + 18, centred(y, row_height_, ch.height)}, 10);
      std::string_view icon = table.is_view ? "◫" : "▦";
      vesk_ui::Size is = text.measure(icon, 12);
      text.draw_text(scene, icon, table.is_view ? c.info : c.accent, {t.x0 + 32, centred(y, row_height_, is.height)},
                     12);
      double name_width = std::max(w - 94, 24.0);
      if (auto count = row_count_text(table)) {
        vesk_ui::Size cs = text.measure(*count, 10.5);
        double count_x = t.x1 - 14 - cs.width;
        text.draw_text(scene, *count, c.muted_text, {count_x, centred(y, row_height_, cs.height)}, 10.5);
        // With w = 240 and a 30 px count, count_x = 196, so the width is min(146, 196 - 6 - 50) =
        // 140.
        name_width = std::max(std::min(name_width, count_x - 6 - (t.x0 + 50)), 24.0);
      }
      std::string name = text.elide_to_width(display_name(table.name), name_width, 12.5);
      vesk_ui::Size ns = text.measure(name, 12.5);
      text.draw_text(scene, name, c.text, {t.x0 + 50, centred(y, row_height_, ns.height)}, 12.5);
      continue;
    }

    const ColumnInfo& column = *s.column;
    // The badge sits at x0 + 34 and the text starts at x0 + 58; the text width w - 68 leaves the
    // right edge's padding.
    paint_type_badge(scene, text, c, t.x0 + 34, y, y + row_height_, type_class_color(column.type_class, c),
                     type_class_glyph(column.type_class));
    std::string line = text.elide_to_width(column_line_text(column), std::max(w - 68, 24.0), 11.5);
    vesk_ui::Size ls = text.measure(line, 11.5);
    text.draw_text(scene, line, c.muted_text, {t.x0 + 58, centred(y, row_height_, ls.height)}, 11.5);
  }
  scene.pop_clip();
}

}  // namespace db_client
