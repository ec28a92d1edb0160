// The structure view: one relation's definition as a title line and up to three stacked
// sections (its columns; its primary and foreign keys; its indexes), each a caption, a header
// band and rows. The content is clipped to the view's rectangle and scrolls by the wheel, so
// a wide table's keys and indexes can always be reached; every cell is cut to its column.
// DbClientApp owns one; UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"
#include "vesk_ui/geometry.h"

namespace vesk_ui {
class Scene;
class TextRenderer;
struct Theme;
}  // namespace vesk_ui

namespace db_client {

struct WorkspaceColors;

struct StructureMetrics {
  double row = 26;
  double band = 28;         // a section's header band
  double title = 30;
  double caption_gap = 18;  // from a section's caption to its band

  // From the heights of "Ag" at 12.5, 11.5, 16 and 11 pt.
  static StructureMetrics from_text_heights(double h12_5, double h11_5, double h16, double h11);
  static StructureMetrics measure(vesk_ui::TextRenderer& text);
  bool operator==(const StructureMetrics&) const = default;
};

enum class StructureSectionKind : std::uint8_t { Columns, Keys, Indexes };

// Where one section sits, in content coordinates (0 is the top of the title).
struct StructureSection {
  StructureSectionKind kind = StructureSectionKind::Columns;
  double caption_y = 0;
  double band_y = 0;
  double rows_y = 0;
  std::size_t rows = 0;
  double end_y = 0;  // just below the last row
};

struct StructureLayout {
  std::vector<StructureSection> sections;  // COLUMNS always; KEYS and INDEXES only when they have rows
  double height = 0;                       // the whole content, title included
};

// The title line: the name, the number of columns and the row count when it is known.
std::string structure_title(const TableStructure& relation);
// An index's Columns cell: its key parts, then "INCLUDE (…)" for the columns it only carries and
// "WHERE …" for a partial index's predicate.
std::string index_columns_text(const IndexInfo& index);
// The sections that show, in order, with their rows: KEYS has one row per primary-key column
// and one per foreign key and shows only when there is one; INDEXES shows only with an index.
StructureLayout layout_structure(const TableStructure& relation, const StructureMetrics& metrics);

// A section's column labels and their x offsets from the view's left edge.
struct StructureColumn {
  std::string_view label;
  double x;
};
std::vector<StructureColumn> structure_columns(StructureSectionKind kind);
// The width a cell's text may take in the column at `index` of the section, for a view `width`
// wide: to the next column's edge (its text starts 6 px further), to 4 px before the type badge
// for names, to 6 px before the view's edge for the last column. Never negative.
double structure_cell_width(StructureSectionKind kind, std::size_t index, double width);

// A painted section's rectangle in window coordinates (cut to the view), for accessibility.
struct StructureSectionRect {
  StructureSectionKind kind;
  std::size_t rows;
  vesk_ui::Rect rect;
};

class StructureView {
 public:
  // The badge in front of the Type column starts this far from the view's left edge.
  static constexpr double kBadgeX = 178;

  void set_rect(vesk_ui::Rect rect) { rect_ = rect; }
  const vesk_ui::Rect& rect() const { return rect_; }

  // At every paint, before paint: measures, lays the relation out and keeps the offset within
  // its content; another relation (by schema and name) starts again at the top.
  void prepare(const TableStructure& relation, std::string_view schema, vesk_ui::TextRenderer& text);
  void prepare(const TableStructure& relation, std::string_view schema, const StructureMetrics& metrics);

  // Wheel: three rows per line, positive lines toward the top, clamped so that the content's
  // end stays at the bottom of the view.
  void scroll_lines(double lines);

  std::vector<StructureSectionRect> paint(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text,
                                          const vesk_ui::Theme& theme, const WorkspaceColors& palette,
                                          const TableStructure& relation) const;

  double scroll_offset() const { return offset_; }
  double max_offset() const;
  const StructureLayout& layout() const { return layout_; }
  const StructureMetrics& metrics() const { return metrics_; }

 private:
  vesk_ui::Rect rect_;
  StructureMetrics metrics_;
  StructureLayout layout_;
  std::string shown_;  // schema, NUL, name of the relation laid out last
  double offset_ = 0;
};

}  // namespace db_client
