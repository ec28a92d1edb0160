/*
 * Paints a stateless button from a look. fill picks the style's ground, lighter or tinted when
 * hovered. paint dims that ground when the button is disabled, draws a card with an edge for plain
 * buttons and a flat fill for the others, adds the focus ring, and centres the elided label in an
 * ink chosen from the ground.
 */
#include "vesk_ui/widgets/button.h"

#include <algorithm>

#include "vesk_ui/focus.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include <string>

namespace vesk_ui {

Color Button::fill(const Theme& theme, const ButtonLook& look) {
  const Colors& c = theme.colors;
  // A disabled button never shows its hover colour.
  bool hover = look.hovered && !look.disabled;
  switch (look.style) {
    case ButtonStyle::Primary: return hover ? c.accent_hover : c.accent;
    case ButtonStyle::Destructive: return hover ? Color::mix(c.danger, Color::white(), 0.15) : c.danger;
    case ButtonStyle::Plain: break;
  }
  return hover ? Color::mix(c.control_ground, c.ink, 0.08) : c.control_ground;
}

void Button::paint(DrawContext& ctx, Rect r, std::string_view label, const ButtonLook& look) {
  if (r.is_empty()) return;
  const Colors& c = ctx.theme.colors;
  Color ground = fill(ctx.theme, look);
  // Disabled buttons are mixed 45% toward the window background.
  if (look.disabled) ground = Color::mix(ground, c.background, 0.45);
  if (look.style == ButtonStyle::Plain) surface::card(ctx.scene, r, look.radius, ground);
  else ctx.scene.fill_rounded_rect(r, look.radius, ground);
  if (look.focused) focus::paint_ring(ctx, r, look.radius);
  // For filled styles, on_surface gives dark ink on light grounds; on dark grounds the next step
  // replaces its result with white.
  Color ink = look.style == ButtonStyle::Plain ? c.text : c.on_surface(ground);
  // Filled buttons carry white labels unless the fill is light enough to need dark ink.
  if (look.style != ButtonStyle::Plain && ground.luminance() <= 0.45) ink = Color::white();
  if (look.disabled) ink = c.muted_text;
  TextStyle style(look.text_size);
  style.weight = look.style == ButtonStyle::Plain ? FontWeight::Regular : FontWeight::Medium;
  // Leaves 8 px on each side for the label, and never goes below zero width.
  double max_w = std::max(0.0, r.width() - 16);
  std::string shown = ctx.text.elide_to_width(label, max_w, style);
  // Measures the elided string, not the original label, so the centring matches what is drawn.
  Size s = ctx.text.measure(shown, style);
  ctx.text.draw_text(ctx.scene, shown, ink, {r.x0 + (r.width() - s.width) / 2, r.y0 + (r.height() - s.height) / 2},
                     style);
}

}  // namespace vesk_ui
