/*
 * Fills the dark theme's colour roles and derives painting helpers from a fill's luminance: dark
 * ink on light fills, an edge that is lighter on dark fills and darker on light ones, and the
 * shell's panel colours mixed from the surface colour.
 */
#include "vesk_ui/theme.h"

#include <algorithm>

#include "vesk_ui/scene.h"

namespace vesk_ui {

Color Colors::on_surface(Color fill) const {
  // A fill with luminance above 0.45 counts as light and gets near-black ink.
  return fill.luminance() > 0.45 ? Color::hex(0x15171c) : text;
}

namespace theme {
Theme dark() {
  Theme t;
  Colors& c = t.colors;
  c.background = Color::hex(0x1b1d23);
  c.surface = Color::hex(0x23262e);
  c.ink = Color::hex(0xffffff);
  c.text = Color::hex(0xe6e8ee);
  c.muted_text = Color::hex(0x9aa1b0);
  c.accent = Color::hex(0x4c8dff);
  c.accent_hover = Color::hex(0x6aa1ff);
  c.danger = Color::hex(0xf0616d);
  c.success = Color::hex(0x4cc38a);
  c.warning = Color::hex(0xf2b84b);
  c.info = Color::hex(0x63b3ed);
  c.grid_line = Color::rgba(255, 255, 255, 22);
  c.scrim_color = Color::rgba(8, 9, 12, 150);
  c.control_ground = Color::hex(0x2e323c);
  c.field_ground = Color::hex(0x15171c);
  c.focus_ring = Color::hex(0x7fb0ff);
  return t;
}
}  // namespace theme

namespace surface {

Color edge_on(Color fill) {
  bool dark = fill.luminance() < 0.35;
  // Dark fills (luminance below 0.35) mix 12% white into the edge; all other fills mix 15% black.
  return Color::mix(fill, dark ? Color::white() : Color::black(), dark ? 0.12 : 0.15);
}

Outline edge_outline(Rect r, double radius) {
  Rect inner = r.inset(0.5);
  // The radius shrinks by half a pixel so the stroke follows the fill's curve, and it is clamped
  // to half the inner rectangle's shorter side: a 10×6 rectangle gives 9×5 inside, so at most 2.5.
  double rad = std::clamp(radius - 0.5, 0.0, std::max(0.0, std::min(inner.width(), inner.height()) / 2));
  return {inner, rad};
}

void card(Scene& scene, Rect r, double radius, Color fill) {
  scene.fill_rounded_rect(r, radius, fill);
  // Only fully opaque fills get the edge.
  if (fill.a == 255) {
    Outline o = edge_outline(r, radius);
    scene.stroke_rounded_rect(o.rect, o.radius, edge_on(fill));
  }
}

}  // namespace surface

namespace chrome {
Shell shell(const Theme& theme) {
  Color ground = Color::mix(theme.colors.surface, Color::white(), 0.04);
  // The border is the panel ground mixed a further 14% toward white.
  return {ground, Color::mix(ground, Color::white(), 0.14)};
}
}  // namespace chrome

}  // namespace vesk_ui
