/*
 * Stateless helpers that classify key events for focus moves and activation, pick the next id in a
 * focus order, and stroke the focus ring in the theme's colour and width.
 */
#include "vesk_ui/focus.h"

#include <algorithm>

#include "vesk_ui/scene.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widget.h"

namespace vesk_ui::focus {

std::optional<Move> move_for_key(const Event& e, bool with_command) {
  // Alt+Tab is never a focus move, and with_command must match exactly: plain Tab is refused when
  // it is set, Control+Tab when it is not.
  if (e.kind != EventKind::KeyDown || e.key != Key::Tab || e.modifiers.alt) return std::nullopt;
  if (e.modifiers.command() != with_command) return std::nullopt;
  return e.modifiers.shift ? Move::Backward : Move::Forward;
}

bool is_activation(const Event& e) {
  if (e.kind != EventKind::KeyDown || !e.modifiers.none()) return false;
  return e.key == Key::Enter || e.key == Key::Space || (e.key == Key::Character && e.character == " ");
}

std::optional<std::string> step(const std::vector<std::string>& order, std::string_view current, Move move) {
  if (order.empty()) return std::nullopt;
  auto it = std::find(order.begin(), order.end(), current);
  if (it == order.end()) return move == Move::Forward ? order.front() : order.back();
  auto at = static_cast<std::size_t>(it - order.begin());
  std::size_t n = order.size();
  // Adding n-1 instead of subtracting 1 keeps the unsigned index from wrapping below zero; with
  // three ids, Backward from index 0 gives (0+2)%3 = 2.
  return order[move == Move::Forward ? (at + 1) % n : (at + n - 1) % n];
}

void paint_ring(DrawContext& ctx, Rect r, double radius) {
  if (r.is_empty()) return;
  ctx.scene.stroke_rounded_rect(r.inset(-2.5), radius + 2.5, ctx.theme.colors.focus_ring,
                                {ctx.theme.focus_ring_width});
}

}  // namespace vesk_ui::focus
