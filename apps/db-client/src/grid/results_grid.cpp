/*
 * Lays out, orders and paints one QueryResult as a scrolling table, and answers the pointer and
 * scroll queries the window passes on. prepare runs before each paint and, once per new
 * generation, measures row heights and column widths from the header and a sample of rows, resets
 * both offsets and rebuilds the row order. paint then draws only the columns and rows that fall
 * inside the grid's rect. order_ maps display positions to result rows, so hover, striping and
 * row_offset_ all count display positions and a sort reshuffles only order_.
 */
#include "grid/results_grid.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "engine/cell_prefix.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

namespace {

// Size of both cell and header text, and the size the "Ag" sample is measured at, so row heights
// follow it.
constexpr double kTextSize = 13.0;
constexpr double kMinColumn = 70;
// Cap on the width a sampled cell can ask for; the header's own width is not held to it.
constexpr double kMaxCellColumn = 360;
// Widths are guessed from at most the first 60 rows and the first 40 characters of each cell, so
// wide values further down are ellipsized rather than widening their column.
constexpr std::size_t kMeasuredRows = 60;
constexpr std::size_t kMeasuredChars = 40;

bool is_numeric(const CellValue& cell) {
  return cell.kind() == CellValue::Kind::Int || cell.kind() == CellValue::Kind::Float;
}

// Byte length of the first `count` characters of UTF-8 text (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  // Each step takes one lead byte and then every continuation byte (10xxxxxx) after it; e.g.
  // "héllo" with count 2 stops at byte 3, after "h" and the two bytes of "é".
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Counts the bytes that are not UTF-8 continuation bytes, which is one per character.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string lowercase(const std::string& text) {
  // Pure ASCII is folded in place without GLib; other text goes through g_utf8_strdown, and when
  // that returns null the text is compared as it came.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = lower != nullptr ? lower : text;
  g_free(lower);
  return out;
}

double numeric_value(const CellValue& cell) {
  return cell.kind() == CellValue::Kind::Int ? static_cast<double>(cell.as_int()) : cell.as_float();
}

double centred(double top, double band, double text_height) { return top + (band - text_height) / 2; }

// A stable merge sort that stays in bounds whatever the comparison answers: mixed columns (numbers
// against text, NaN equal to everything) do not give a strict weak order, and the standard sorts
// may read outside the range when handed one.
template <typename Less>
void stable_merge_sort(std::vector<std::size_t>& items, Less less) {
  // Every pass writes every index into buffer, because lo walks the whole vector; the swap then
  // makes it the input of the next pass, whose runs are twice as wide.
  std::vector<std::size_t> buffer(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, items.size());
      std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) buffer[out++] = less(items[b], items[a]) ? items[b++] : items[a++];
      while (a < mid) buffer[out++] = items[a++];
      while (b < hi) buffer[out++] = items[b++];
    }
    items.swap(buffer);
  }
}

}  // namespace

int compare_cells_for_sort(const CellValue* a, const CellValue* b) {
  // Missing cells (rows shorter than the column) sort first: a missing and b present give 0 - 1 =
  // -1, both missing give 0.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  if (a->is_null() || b->is_null()) return (!a->is_null()) - (!b->is_null());
  if (is_numeric(*a) && is_numeric(*b)) {
    // Two integers compare as integers, since above 2^53 distinct values can turn into the same
    // double.
    if (a->kind() == CellValue::Kind::Int && b->kind() == CellValue::Kind::Int)
      return (a->as_int() > b->as_int()) - (a->as_int() < b->as_int());
    double x = numeric_value(*a);
    double y = numeric_value(*b);
    // NaN compares equal to everything, one reason this order is not a strict weak order and
    // reorder uses stable_merge_sort.
    if (std::isnan(x) || std::isnan(y)) return 0;
    return (x > y) - (x < y);
  }
  // Text, bytes and number-against-text pairs all fall through to lower-cased display text
  // compared byte by byte, so "apple" sorts before "Banana".
  std::string x = lowercase(a->display_text());
  std::string y = lowercase(b->display_text());
  int c = x.compare(y);
  return (c > 0) - (c < 0);
}

std::string grid_cell_text(const CellValue& cell) {
  // 61 characters take at most 244 bytes; a longer value is never copied whole.
  std::string text = display_prefix(cell, 244);
  // A 60-character value is shown whole; one of 61 or more keeps its first 57 characters and gains
  // "…".
  if (char_count(text) >= 61) {
    text.resize(prefix_bytes(text, 57));
    text += "…";
  }
  return text;
}

void ResultsGrid::prepare(const QueryResult* result, std::uint64_t generation, vesk_ui::TextRenderer& text) {
  // The gate keeps widths, offsets and order steady across repaints of one result; a new
  // generation that arrives with a null result is still marked seen.
  if (seen_generation_ == generation) return;
  seen_generation_ = generation;
  if (result == nullptr) return;

  // Heights are the font's "Ag" height plus padding, with a floor; e.g. a 16 px height gives a 30
  // px header (max(28, 30)) and a 26 px row (max(24, 26)).
  double ag = text.measure("Ag", kTextSize).height;
  header_height_ = std::max(ag + 12, 30.0);
  row_height_ = std::max(ag + 8, 26.0);

  widths_.assign(result->columns.size(), kMinColumn);
  for (std::size_t i = 0; i < result->columns.size(); ++i)
    widths_[i] = std::max(text.measure(result->columns[i], kTextSize).width + 36, kMinColumn);
  std::size_t rows = std::min(result->rows.size(), kMeasuredRows);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto& row = result->rows[r];
    for (std::size_t i = 0; i < row.size() && i < widths_.size(); ++i) {
      // Four bytes per character cover 40 UTF-8 characters, and the prefix is then cut to exactly
      // 40 characters before it is measured.
      std::string shown = display_prefix(row[i], 4 * kMeasuredChars);
      shown.resize(prefix_bytes(shown, kMeasuredChars));
      double w = std::max(text.measure(shown, kTextSize).width + 20, kMinColumn);
      // A wider cell sets its column to its measured width plus 20 px, capped at kMaxCellColumn;
      // e.g. a 500 px sample gives 360.
      if (w > widths_[i]) widths_[i] = std::min(w, kMaxCellColumn);
    }
  }
  // A new result starts at the top-left; reorder then applies the sort kept from earlier results.
  row_offset_ = 0;
  x_offset_ = 0;
  reorder(result);
}

void ResultsGrid::reorder(const QueryResult* result) {
  // The identity order is also what is left when there is no sort or the sorted column lies past
  // this result's columns.
  std::size_t n = result != nullptr ? result->rows.size() : 0;
  order_.resize(n);
  for (std::size_t i = 0; i < n; ++i) order_[i] = i;
  if (!sort_ || result == nullptr || sort_->column >= result->columns.size()) return;
  std::size_t c = sort_->column;
  bool ascending = sort_->ascending;
  auto cell = [&](std::size_t row) -> const CellValue* {
    const auto& cells = result->rows[row];
    return c < cells.size() ? &cells[c] : nullptr;
  };
  stable_merge_sort(order_, [&](std::size_t a, std::size_t b) {
    int cmp = compare_cells_for_sort(cell(a), cell(b));
    // Descending flips the comparison instead of reversing the sorted list, so equal cells keep
    // result order in both directions and missing cells move to the end.
    return ascending ? cmp < 0 : cmp > 0;
  });
}

void ResultsGrid::toggle_sort(std::size_t column, const QueryResult* result) {
  if (sort_ && sort_->column == column) {
    sort_->ascending = !sort_->ascending;
  } else {
    sort_ = Sort{column, true};
  }
  reorder(result);
}

std::size_t ResultsGrid::visible_rows() const {
  // e.g. a 300 px grid with a 30 px header and 26 px rows shows floor(270/26) = 10 rows; a partly
  // visible row is not counted, and a grid shorter than its header gives 0.
  double rows = std::floor((rect_.height() - header_height_) / row_height_);
  return rows > 0 ? static_cast<std::size_t>(rows) : 0;
}

double ResultsGrid::total_width() const {
  double total = 0;
  for (double w : widths_) total += w;
  return total;
}

double ResultsGrid::max_horizontal_offset() const { return std::max(total_width() - rect_.width(), 0.0); }

std::optional<std::size_t> ResultsGrid::hover(double x, double y) {
  // The stored hover is cleared first, so a pointer outside the rows also removes the highlight
  // paint draws.
  hovered_.reset();
  if (x < rect_.x0 || x > rect_.x1 || y < rect_.y0 + header_height_) return hovered_;
  // The answer is a display position, an index into row_order(); e.g. a pointer 70 px below the
  // grid's top, with a 30 px header and 26 px rows, is slot 1, then row_offset_ is added.
  auto k = static_cast<std::size_t>(std::floor((y - rect_.y0 - header_height_) / row_height_));
  if (k >= visible_rows()) return hovered_;
  if (row_offset_ + k < order_.size()) hovered_ = row_offset_ + k;
  return hovered_;
}

std::optional<std::size_t> ResultsGrid::header_hit(double x, double y) const {
  // Columns start x_offset_ left of the grid and each covers [left, left + width); a point right
  // of the last column hits nothing.
  if (y < rect_.y0 || y >= rect_.y0 + header_height_ || x < rect_.x0 || x > rect_.x1) return std::nullopt;
  double left = rect_.x0 - x_offset_;
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    if (x >= left && x < left + widths_[i]) return i;
    left += widths_[i];
  }
  return std::nullopt;
}

vesk_ui::Rect ResultsGrid::header_rect(std::size_t column) const {
  if (column >= widths_.size()) return {};
  double left = rect_.x0 - x_offset_;
  for (std::size_t i = 0; i < column; ++i) left += widths_[i];
  // The rect is cut to the grid's sides, so a column partly scrolled off to the left starts at
  // rect_.x0.
  vesk_ui::Rect r{std::max(left, rect_.x0), rect_.y0, std::min(left + widths_[column], rect_.x1),
                  rect_.y0 + header_height_};
  return r.x1 > r.x0 ? r : vesk_ui::Rect{};
}

void ResultsGrid::scroll_rows(std::int64_t delta, std::size_t row_count) {
  std::size_t visible = visible_rows();
  // Offsets run from 0 to row_count - visible, keeping the last page full; e.g. 100 rows with 10
  // visible clamp to 0..90. Signed arithmetic lets a negative delta at row 0 clamp to 0.
  std::int64_t max_offset = row_count > visible ? static_cast<std::int64_t>(row_count - visible) : 0;
  std::int64_t next = static_cast<std::int64_t>(row_offset_) + delta;
  row_offset_ = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, max_offset));
}

void ResultsGrid::scroll_x(double pixels) { x_offset_ = std::clamp(x_offset_ + pixels, 0.0, max_horizontal_offset()); }

void ResultsGrid::paint(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
                        const WorkspaceColors& palette, const QueryResult* result) const {
  const auto& colors = theme.colors;
  const vesk_ui::Rect g = rect_;
  scene.fill_rect(g, palette.background);
  // With no columns there is no table: a failure notice is shown in preference, otherwise the
  // message separates a statement with no result set from a result set with no columns.
  if (result == nullptr || result->columns.empty()) {
    if (result != nullptr) {
      if (result->failure_notice) {
        text.draw_text(scene, *result->failure_notice, colors.danger, {g.x0 + 16, g.y0 + 16}, 14.0);
      } else {
        const char* message = result->has_result_set ? "Query returned no columns." : "Statement executed.";
        text.draw_text(scene, message, colors.muted_text, {g.x0 + 16, g.y0 + 16}, 14.0);
      }
    }
    return;
  }

  vesk_ui::TextStyle cell_style(kTextSize);
  cell_style.overflow = vesk_ui::Overflow::Ellipsize;
  const double header_bottom = g.y0 + header_height_;
  const std::size_t visible = visible_rows();
  const double total = total_width();
  // Stripes, hover band and header line stop where the last column ends when the columns are
  // narrower than the grid.
  const double right_end = std::min(g.x0 - x_offset_ + total, g.x1);

  scene.push_clip(g);
  scene.fill_rect({g.x0, g.y0, g.x1, header_bottom}, palette.header_fill);
  // Separators run down to the last whole row slot, whether or not a row fills it, and never past
  // the grid.
  const double line_bottom = std::min(header_bottom + static_cast<double>(visible) * row_height_, g.y1);
  double left = g.x0 - x_offset_;
  for (std::size_t i = 0; i < widths_.size() && i < result->columns.size(); ++i) {
    double w = widths_[i];
    if (left > g.x1) break;
    // Columns wholly left of the view still advance left; the loop stops at the first column that
    // starts past the right edge.
    if (left + w >= g.x0) {
      std::string label = result->columns[i];
      // The arrow is part of the label, so a narrow column ellipsizes them together.
      if (sort_ && sort_->column == i) label += sort_->ascending ? " ▲" : " ▼";
      double max_w = std::max(w - 20, 0.0);
      double h = text.measure(label, cell_style, max_w).height;
      text.draw_text(scene, label, colors.text, {left + 10, centred(g.y0, header_height_, h)}, cell_style, max_w);
      scene.line({left + w, g.y0}, {left + w, line_bottom}, palette.grid_line);
    }
    left += w;
  }
  scene.line({g.x0, header_bottom}, {right_end, header_bottom}, vesk_ui::surface::edge_on(palette.header_fill),
             vesk_ui::StrokeStyle{1.5});

  // k counts screen slots; order_ turns the display position into the result row drawn there.
  for (std::size_t k = 0; k < visible && row_offset_ + k < order_.size(); ++k) {
    std::size_t display = row_offset_ + k;
    std::size_t r = order_[display];
    double top = header_bottom + static_cast<double>(k) * row_height_;
    vesk_ui::Rect band{g.x0, top, right_end, top + row_height_};
    if (hovered_ == display) {
      scene.fill_rect(band, palette.hover_fill);
    } else if (display % 2 == 1) {
      scene.fill_rect(band, palette.stripe_fill);
    }
    const auto& row = result->rows[r];
    double cell_left = g.x0 - x_offset_;
    for (std::size_t i = 0; i < widths_.size() && i < row.size(); ++i) {
      double w = widths_[i];
      if (cell_left > g.x1) break;
      if (cell_left + w >= g.x0) {
        const CellValue& cell = row[i];
        std::string shown = grid_cell_text(cell);
        if (is_numeric(cell)) {
          auto size = text.measure(shown, kTextSize);
          // Numbers are right-aligned 10 px from the column's edge, but never start before the
          // usual 10 px left margin.
          double x = std::max(cell_left + w - 10 - size.width, cell_left + 10);
          text.draw_text(scene, shown, palette.number_text, {x, centred(top, row_height_, size.height)}, kTextSize);
        } else if (cell.is_null()) {
          auto size = text.measure(shown, kTextSize);
          text.draw_text(scene, shown, palette.null_text, {cell_left + 10, centred(top, row_height_, size.height)},
                         kTextSize);
        } else {
          double max_w = std::max(w - 20, 0.0);
          double h = text.measure(shown, cell_style, max_w).height;
          text.draw_text(scene, shown, colors.text, {cell_left + 10, centred(top, row_height_, h)}, cell_style, max_w);
        }
      }
      cell_left += w;
    }
  }
  scene.pop_clip();

  double max_offset = max_horizontal_offset();
  if (max_offset > 0.5) {
    vesk_ui::Rect track{g.x0, g.y1 - 4, g.x1, g.y1 - 1};
    scene.fill_rounded_rect(track, 1.5, palette.stripe_fill);
    double track_w = track.width();
    // The thumb's width is the visible share of the columns, at least 8% of the track; e.g. a 500
    // px track over 2000 px of columns gives 125 px, and x_offset_ at half of max_offset puts the
    // thumb 187.5 px in.
    double thumb_w = track_w * std::clamp(track_w / total, 0.08, 1.0);
    double thumb_x = g.x0 + x_offset_ / max_offset * (track_w - thumb_w);
    scene.fill_rounded_rect({thumb_x, track.y0, thumb_x + thumb_w, track.y1}, 1.5, colors.muted_text);
  }
  // The outline is stroked after pop_clip, over the cells and the scrollbar.
  auto outline = vesk_ui::surface::edge_outline(g, 0);
  scene.stroke_rect(outline.rect, palette.grid_line);
}

}  // namespace db_client
