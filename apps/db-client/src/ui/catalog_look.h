// How catalogue facts look wherever the workspace shows them (the schema tree and the structure
// view): the colour and badge of a column's type class and the text of a relation's row count.
// Pure look, no state; UI thread (painting) or any thread (the texts).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/result.h"
#include "engine/type_class.h"
#include "vesk_ui/color.h"
#include "vesk_ui/theme.h"

namespace vesk_ui {
class Scene;
class TextRenderer;
}  // namespace vesk_ui

namespace db_client {

// The side of the small square badges (type classes) that sit in front of a row's text.
inline constexpr double kSmallBadgeSize = 16;

vesk_ui::Color type_class_color(TypeClass cls, const vesk_ui::Colors& colors);

// A square badge of kSmallBadgeSize with its left edge at `x`, vertically centred in the band
// [band_y0, band_y1), filled with `fill` and carrying `glyph` centred at 10 pt.
void paint_type_badge(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Colors& colors, double x,
                      double band_y0, double band_y1, vesk_ui::Color fill, std::string_view glyph);

// The row count as the workspace prints it: a count in full, a server's estimate marked and
// shortened ("≈ 1.2M"); none when the catalogue knows neither.
std::optional<std::string> row_count_text(const TableStructure& relation);

}  // namespace db_client
