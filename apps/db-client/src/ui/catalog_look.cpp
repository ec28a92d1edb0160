#include "ui/catalog_look.h"

#include <algorithm>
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
    case TypeClass::DateTime: return Color::mix(c.info, c.success, 0.5);
    case TypeClass::Numeric: return c.accent;
    case TypeClass::Other: return c.muted_text;
  }
  return c.muted_text;
}

void paint_type_badge(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Colors& colors, double x,
                      double band_y0, double band_y1, Color fill, std::string_view glyph) {
  double y = band_y0 + ((band_y1 - band_y0) - kSmallBadgeSize) / 2;
  vesk_ui::Rect badge{x, y, x + kSmallBadgeSize, y + kSmallBadgeSize};
  scene.fill_rounded_rect(badge, std::min(4.0, kSmallBadgeSize / 2), fill);
  vesk_ui::Size g = text.measure(glyph, 10);
  vesk_ui::Point c = badge.center();
  text.draw_text(scene, glyph, colors.on_surface(fill), {c.x - g.width / 2, c.y - g.height / 2}, 10);
}

std::optional<std::string> row_count_text(const TableStructure& relation) {
  if (!relation.row_count) return std::nullopt;
  return fmt::format("{}", *relation.row_count);
}

}  // namespace db_client
