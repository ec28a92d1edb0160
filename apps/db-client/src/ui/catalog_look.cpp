/*
 * Gives each column type class a theme colour, paints a class badge centred in a row band, and
 * prints a relation's row count, shortening an estimate to a few digits with a K, M, B or T
 * suffix.
 */
#include "ui/catalog_look.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"

namespace db_client {

using vesk_ui::Color;

Color type_class_color(TypeClass cls, const vesk_ui::Colors& c) {
  switch (cls) {
    case TypeClass::Integer: return c.info;
    case TypeClass::Real: return c.success;
    case TypeClass::Text: return c.warning;
    case TypeClass::Blob: return c.muted_text;
    case TypeClass::Boolean: return c.danger;
    // Date and time has no colour role of its own, so it sits halfway between info and success.
    case TypeClass::DateTime: return Color::mix(c.info, c.success, 0.5);
    case TypeClass::Numeric: return c.accent;
    case TypeClass::Other: return c.muted_text;
  }
  return c.muted_text;
}

void paint_type_badge(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Colors& colors, double x,
                      double band_y0, double band_y1, Color fill, std::string_view glyph) {
  // In a band 24 high, the badge's top lands at band_y0 + (24 - 16) / 2 = band_y0 + 4.
  double y = band_y0 + ((band_y1 - band_y0) - kSmallBadgeSize) / 2;
  vesk_ui::Rect badge{x, y, x + kSmallBadgeSize, y + kSmallBadgeSize};
  scene.fill_rounded_rect(badge, std::min(4.0, kSmallBadgeSize / 2), fill);
  vesk_ui::Size g = text.measure(glyph, 10);
  vesk_ui::Point c = badge.center();
  text.draw_text(scene, glyph, colors.on_surface(fill), {c.x - g.width / 2, c.y - g.height / 2}, 10);
}

namespace {

// 1234567 as "1.2M", 340000 as "340K": an estimate's leading digits are all it can vouch for.
std::string compact_count(std::int64_t count) {
  static constexpr std::array<std::string_view, 5> kUnits{"", "K", "M", "B", "T"};
  double value = static_cast<double>(count);
  std::size_t unit = 0;
  // Moving up a unit at 999.5 rather than 1000 keeps rounding from printing "1000" of a unit:
  // 999600 becomes 0.9996, which prints "1.0" and then "1M".
  while (std::abs(value) >= 999.5 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  // One decimal is kept only below 9.95, so 12345 scales to 12.345 and prints "12K".
  std::string digits = unit > 0 && std::abs(value) < 9.95 ? fmt::format("{:.1f}", value) : fmt::format("{:.0f}", value);
  if (digits.ends_with(".0")) digits.resize(digits.size() - 2);
  return digits + std::string(kUnits[unit]);
}

}  // namespace

std::optional<std::string> row_count_text(const TableStructure& relation) {
  if (!relation.row_count) return std::nullopt;
  if (relation.row_count_estimated) return "≈ " + compact_count(*relation.row_count);
  return fmt::format("{}", *relation.row_count);
}

}  // namespace db_client
