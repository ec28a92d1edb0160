// The results grid: sorting, column widths, hit tests, scrolling and what it paints.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <limits>

#include "ui/workspace_colors.h"
#include "grid/results_grid.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {
namespace {

// Builds a result that has a row set, moving the columns and rows in.
QueryResult make_result(std::vector<std::string> columns, std::vector<std::vector<CellValue>> rows) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  return r;
}

// row_order holds indexes into r.rows in display order, so this reads one column as the grid shows
// it.
std::vector<std::string> column_texts(const ResultsGrid& grid, const QueryResult& r, std::size_t c) {
  std::vector<std::string> out;
  for (auto i : grid.row_order()) out.push_back(r.rows[i][c].display_text());
  return out;
}

TEST(GridSort, ThreeClicksAndMixedColumns) {
  vesk_ui::TextRenderer text;
  auto r = make_result({"v", "tag"}, {{CellValue::integer(10), CellValue::text("a")},
                                      {CellValue::text("abc"), CellValue::text("b")},
                                      {CellValue::null(), CellValue::text("c")},
                                      {CellValue::real(9.5), CellValue::text("d")},
                                      {CellValue::text("ABD"), CellValue::text("e")},
                                      {CellValue::integer(9), CellValue::text("f")}});
  ResultsGrid grid;
  grid.prepare(&r, 1, text);
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

  // Clicks on one column go ascending, then descending, then ascending again with the same order.
  // Ascending puts NULL first, compares integers and reals by value, and compares text
  // lower-cased.
  grid.toggle_sort(0, &r);
  EXPECT_EQ(grid.sort(), (ResultsGrid::Sort{0, true}));
  auto asc = column_texts(grid, r, 0);
  EXPECT_EQ(asc.front(), "NULL");
  // Numbers among themselves by value: 9 before 9.5 before 10.
  auto pos = [&](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) - v.begin();
  };
  EXPECT_LT(pos(asc, "9"), pos(asc, "9.5"));
  EXPECT_LT(pos(asc, "9.5"), pos(asc, "10"));
  EXPECT_LT(pos(asc, "abc"), pos(asc, "ABD"));  // lower-cased text

  grid.toggle_sort(0, &r);
  EXPECT_EQ(grid.sort(), (ResultsGrid::Sort{0, false}));
  EXPECT_EQ(column_texts(grid, r, 0).back(), "NULL");
  grid.toggle_sort(0, &r);
  EXPECT_EQ(grid.sort(), (ResultsGrid::Sort{0, true}));
  EXPECT_EQ(column_texts(grid, r, 0), asc);

  // The sort survives a new result and is applied at once; a column beyond it is ignored.
  auto next = make_result({"v"}, {{CellValue::integer(3)}, {CellValue::integer(1)}, {CellValue::integer(2)}});
  // The ascending sort on column 0 carries over: values 3, 1, 2 come out as rows {1, 2, 0}.
  grid.prepare(&next, 2, text);
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{1, 2, 0}));
  grid.toggle_sort(1, &next);
  auto narrow = make_result({"v"}, {{CellValue::integer(3)}, {CellValue::integer(1)}});
  // The one-column result keeps its own order {0, 1} rather than the sorted {1, 0}.
  grid.prepare(&narrow, 3, text);
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{0, 1}));
}

// 300 rows mix NaN reals (every 7th row), the text "x" (every 5th row not taken by NaN) and the
// integers 0 to 2. Sorting must still give a permutation, checked by sorting the order and
// comparing it with 0..299.
TEST(GridSort, StableAndSafeWithNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<CellValue>> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({i % 7 == 0 ? CellValue::real(nan) : i % 5 == 0 ? CellValue::text("x") : CellValue::integer(i % 3)});
  auto r = make_result({"n"}, rows);
  vesk_ui::TextRenderer text;
  ResultsGrid grid;
  grid.prepare(&r, 1, text);
  grid.toggle_sort(0, &r);
  auto order = grid.row_order();
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);  // a permutation

  // Equal keys keep their result order.
  auto ties = make_result({"k"}, {{CellValue::integer(1)}, {CellValue::integer(0)}, {CellValue::integer(1)},
                                  {CellValue::integer(0)}});
  grid.prepare(&ties, 2, text);
  // Ascending on column 0, keys 1, 0, 1, 0 put the zeros first in their result order (rows 1, 3),
  // then the ones (rows 0, 2).
  EXPECT_EQ(grid.row_order(), (std::vector<std::size_t>{1, 3, 0, 2}));
}

TEST(GridLayout, WidthsCellTextAndScrolling) {
  vesk_ui::TextRenderer text;
  std::string wide_header(120, 'W');
  auto r = make_result({"id", wide_header, "long"}, {});
  for (int i = 0; i < 100; ++i)
    r.rows.push_back({CellValue::integer(i), CellValue::text("x"), CellValue::text(std::string(200, 'm'))});
  ResultsGrid grid;
  grid.prepare(&r, 1, text);
  const auto& w = grid.column_widths();
  // Here a narrow column gets 70, a wide header gets its text width plus 36, and 200-character
  // content is held to 360.
  EXPECT_EQ(w[0], 70);
  EXPECT_NEAR(w[1], text.measure(wide_header, 13.0).width + 36, 0.01);
  EXPECT_GT(w[1], 360);
  EXPECT_EQ(w[2], 360);

  // Text of up to 60 characters shows whole; longer text becomes its first 57 characters plus an
  // ellipsis. So 60 stays whole and 61 is cut.
  EXPECT_EQ(grid_cell_text(CellValue::text(std::string(200, 'a'))), std::string(57, 'a') + "…");
  EXPECT_EQ(grid_cell_text(CellValue::text(std::string(60, 'a'))), std::string(60, 'a'));
  EXPECT_EQ(grid_cell_text(CellValue::text(std::string(61, 'a'))), std::string(57, 'a') + "…");

  // The height is a 30 header plus ten rows of 26 plus 5, so exactly 10 rows are visible; the
  // spare 5 pixels make no 11th row.
  grid.set_rect({0, 0, 400, 30 + 26 * 10 + 5});
  ASSERT_EQ(grid.visible_rows(), 10u);
  // The offset is clamped to rows minus visible rows, 100 - 10 = 90. Then -5 gives 85, and -500
  // clamps at 0.
  grid.scroll_rows(1000, r.rows.size());
  EXPECT_EQ(grid.row_offset(), 90u);  // never a partial last page
  grid.scroll_rows(-5, r.rows.size());
  EXPECT_EQ(grid.row_offset(), 85u);
  grid.scroll_rows(-500, r.rows.size());
  EXPECT_EQ(grid.row_offset(), 0u);
  grid.scroll_x(10000);
  // Horizontal scrolling is clamped to total_width minus the 400-pixel view.
  EXPECT_DOUBLE_EQ(grid.horizontal_offset(), grid.total_width() - 400);

  // At row offset 0, y = 30 + 26 * 2 + 1 falls in the third row, index 2. y = 5 is in the header,
  // and x = 401 is past the rect's right edge.
  EXPECT_EQ(grid.hover(10, 30 + 26 * 2 + 1), std::optional<std::size_t>(2));
  EXPECT_EQ(grid.hover(10, 5), std::nullopt);
  EXPECT_EQ(grid.hover(401, 100), std::nullopt);
  // With horizontal scrolling at its maximum, x = 390 falls in the last column. y = 30 is already
  // below the header.
  EXPECT_EQ(grid.header_hit(390, 10), std::optional<std::size_t>(2));
  EXPECT_EQ(grid.header_hit(390, 30), std::nullopt);

  // A new result resets both offsets.
  grid.scroll_rows(3, r.rows.size());
  grid.prepare(&r, 2, text);
  EXPECT_EQ(grid.row_offset(), 0u);
  EXPECT_EQ(grid.horizontal_offset(), 0);

  // A result that fits horizontally ignores horizontal scrolling.
  auto small = make_result({"a"}, {{CellValue::integer(1)}});
  grid.prepare(&small, 3, text);
  grid.scroll_x(50);
  EXPECT_EQ(grid.horizontal_offset(), 0);
}

TEST(GridPaint, RowsStripesAndMessages) {
  vesk_ui::TextRenderer text;
  auto theme = vesk_ui::theme::dark();
  auto palette = WorkspaceColors::from(theme);
  // pixel flushes the surface, then reads the 32-bit word at y * stride + x * 4.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
  cairo_t* cr = cairo_create(surface);
  auto pixel = [&](int x, int y) {
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
  };
  {
    vesk_ui::Scene scene(cr, vesk_ui::Transform{});
    auto r = make_result({"n"}, {{CellValue::integer(1)}, {CellValue::integer(2)}, {CellValue::integer(3)}});
    ResultsGrid grid;
    grid.set_rect({0, 0, 400, 300});
    grid.prepare(&r, 1, text);
    grid.paint(scene, text, theme, palette, &r);
    // The header band differs from the ground; the second (odd) row is striped, the first is not.
    EXPECT_NE(pixel(200, 10), pixel(200, 250));
    double y_row0 = grid.header_height() + grid.row_height() / 2;
    double y_row1 = y_row0 + grid.row_height();
    // Row 0 matches the ground, so even rows are not striped; row 1 differs from row 0.
    EXPECT_EQ(pixel(300, static_cast<int>(y_row0)), pixel(300, 250));
    EXPECT_NE(pixel(60, static_cast<int>(y_row1)), pixel(60, static_cast<int>(y_row0)));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace db_client
