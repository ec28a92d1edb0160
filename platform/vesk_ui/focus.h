// Keyboard focus as a person moves it: the ring drawn around the control that has it, the keys
// that move it (Tab, Shift+Tab, Control+Tab) and the keys that activate it (Enter, Space).
// Widgets keep which control has focus themselves, by semantic id; these helpers keep the keys
// and the look the same across them. Pure functions and painting, UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/event.h"
#include "vesk_ui/geometry.h"

namespace vesk_ui {

struct DrawContext;

namespace focus {

enum class Move : unsigned char { Forward, Backward };

// Tab or Shift+Tab; with `with_command`, only Control/Super+Tab and Control/Super+Shift+Tab (how
// focus leaves a control that keeps plain Tab for itself, such as a code editor).
std::optional<Move> move_for_key(const Event& key_event, bool with_command = false);
// Enter or Space without a modifier.
bool is_activation(const Event& key_event);
// The id after (or before) `current` in `order`, wrapping at either end; the first (or last) when
// `current` is not in the order; none for an empty order.
std::optional<std::string> step(const std::vector<std::string>& order, std::string_view current, Move move);
// The ring around a focused control with corner `radius`, just outside `r`.
void paint_ring(DrawContext& ctx, Rect r, double radius);

}  // namespace focus
}  // namespace vesk_ui
