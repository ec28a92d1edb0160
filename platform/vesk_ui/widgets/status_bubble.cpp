/*
 * Works out the bubble's opacity over time and paints its pill. poke and the end of a hover set
 * shown_at_, and alpha, needs_frame and wake_at all measure from it against the hold and fade in
 * timing_. The owner asks wake_at for a timer while the bubble is held, then redraws each frame
 * while needs_frame is true. The two static helpers share the padding constants, so that draw_pill
 * lays the text out inside the size that pill_size gave.
 */
#include "vesk_ui/widgets/status_bubble.h"

#include <algorithm>
#include <cmath>

#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace vesk_ui {

namespace {
constexpr double kPadX = 12.0;
constexpr double kPadY = 6.0;
}  // namespace

void StatusBubble::poke(Instant now) { shown_at_ = now; }

void StatusBubble::set_hover(bool hovered, Instant now) {
  // Only the change from hovered to not hovered restarts the hold, so a repeated call with the
  // same value leaves the timing alone.
  if (hovered_ && !hovered) shown_at_ = now;
  hovered_ = hovered;
}

double StatusBubble::alpha(Instant now) const {
  if (hovered_) return 1.0;
  if (!shown_at_) return 0.0;
  auto since = now - *shown_at_;
  if (since < timing_.hold) return 1.0;
  auto fading = since - timing_.hold;
  // A zero or negative fade ends at once, which also keeps the division below from dividing by
  // zero.
  if (fading >= timing_.fade || timing_.fade.count() <= 0) return 0.0;
  // For example, with a hold of 3000 ms and a fade of 600 ms, 3300 ms after the poke fading is 300
  // ms, t is 0.5 and the opacity is 0.5.
  double t = std::chrono::duration<double>(fading) / std::chrono::duration<double>(timing_.fade);
  return std::clamp(1.0 - t, 0.0, 1.0);
}

bool StatusBubble::needs_frame(Instant now) const {
  if (hovered_ || !shown_at_) return false;
  auto since = now - *shown_at_;
  // The window is half open, so at exactly hold plus fade no further frame is asked for, and alpha
  // has already reached 0.
  return since >= timing_.hold && since < timing_.hold + timing_.fade;
}

std::optional<Instant> StatusBubble::wake_at(Instant now) const {
  if (hovered_ || !shown_at_) return std::nullopt;
  Instant fade_starts = *shown_at_ + timing_.hold;
  // Once the fade has begun, needs_frame drives the redraws and no timer is needed.
  if (now >= fade_starts) return std::nullopt;
  return fade_starts;
}

Size StatusBubble::pill_size(TextRenderer& text, std::string_view label, double text_size) {
  Size s = text.measure(label, TextStyle(text_size));
  // Rounded up to whole pixels, so a pill sized from it never cuts the text's last fractional
  // pixel.
  return {std::ceil(s.width + 2 * kPadX), std::ceil(s.height + 2 * kPadY)};
}

void StatusBubble::draw_pill(DrawContext& ctx, Rect r, std::string_view label, double text_size) {
  const Colors& c = ctx.theme.colors;
  Color ground = Color::mix(c.surface, Color::white(), 0.08);
  // A radius of half the height gives fully round ends, whatever the width.
  ctx.scene.fill_rounded_rect(r, r.height() / 2, ground);
  auto edge = surface::edge_outline(r, r.height() / 2);
  ctx.scene.stroke_rounded_rect(edge.rect, edge.radius, surface::edge_on(ground));
  TextStyle style(text_size);
  style.overflow = Overflow::Ellipsize;
  // The text is measured with the same ellipsizing style and width it is drawn with, so the
  // vertical centring uses the height that is actually drawn.
  Size s = ctx.text.measure(label, style, std::max(0.0, r.width() - 2 * kPadX));
  ctx.text.draw_text(ctx.scene, label, c.text, {r.x0 + kPadX, r.y0 + (r.height() - s.height) / 2}, style,
                     std::max(0.0, r.width() - 2 * kPadX));
}

}  // namespace vesk_ui
