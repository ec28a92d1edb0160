// A results grid: one QueryResult shown as a table with a header row, sortable columns, striped
// rows, a hover highlight, vertical scrolling by whole rows and horizontal scrolling by pixels.
// The workspace owns two of them (query results, table rows). UI thread only.
#pragma once

#include <cstdint>
#include <optional>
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

class ResultsGrid {
 public:
  struct Sort {
    std::size_t column;
    bool ascending;
    bool operator==(const Sort&) const = default;
  };

  // Called at the start of every paint. A result of a generation not seen before gets fresh
  // metrics, column widths, offsets reset to 0 and its rows ordered by the current sort. An
  // absent result leaves the grid as it is (the generation is still remembered).
  void prepare(const QueryResult* result, std::uint64_t generation, vesk_ui::TextRenderer& text);
  void paint(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
             const WorkspaceColors& palette, const QueryResult* result) const;

  void set_rect(vesk_ui::Rect rect) { rect_ = rect; }
  const vesk_ui::Rect& rect() const { return rect_; }

  std::optional<std::size_t> hover(double x, double y);
  std::optional<std::size_t> header_hit(double x, double y) const;
  // Where a column's header is painted, cut to the grid; empty when scrolled out of view.
  vesk_ui::Rect header_rect(std::size_t column) const;
  // Sorts by the column, or flips the direction when already sorted by it.
  void toggle_sort(std::size_t column, const QueryResult* result);
  void scroll_rows(std::int64_t delta, std::size_t row_count);
  void scroll_x(double pixels);

  std::size_t visible_rows() const;
  double total_width() const;
  double max_horizontal_offset() const;

  const std::optional<Sort>& sort() const { return sort_; }
  const std::vector<double>& column_widths() const { return widths_; }
  const std::vector<std::size_t>& row_order() const { return order_; }
  std::optional<std::size_t> hovered_row() const { return hovered_; }
  std::size_t row_offset() const { return row_offset_; }
  double horizontal_offset() const { return x_offset_; }
  double header_height() const { return header_height_; }
  double row_height() const { return row_height_; }

 private:
  void reorder(const QueryResult* result);

  std::optional<Sort> sort_;
  std::optional<std::size_t> hovered_;
  std::vector<double> widths_;
  std::vector<std::size_t> order_;
  std::size_t row_offset_ = 0;
  double x_offset_ = 0;
  vesk_ui::Rect rect_{};
  double header_height_ = 30;
  double row_height_ = 26;
  std::optional<std::uint64_t> seen_generation_;
};

// The order the grid sorts a column by: missing before present, Null before values, numbers by
// value (NaN equal to everything), everything else by lower-cased display text.
int compare_cells_for_sort(const CellValue* a, const CellValue* b);

// A cell's text as the grid shows it: 61 characters or more become the first 57 and "…".
std::string grid_cell_text(const CellValue& cell);

}  // namespace db_client
