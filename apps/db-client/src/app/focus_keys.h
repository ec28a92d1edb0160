// The arrow keys inside one keyboard stop of the window (a list, a tree, the tabs, a menu): where
// Up and Down (or Left and Right), Home and End take the position. A pure function; UI thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "vesk_ui/event.h"

namespace db_client {

// Moves `at` by the arrow in `e` within [0, count): Up/Down (or Left/Right when `horizontal`),
// Home and End; none for any other key or an empty range.
inline std::optional<std::size_t> arrow_step(const vesk_ui::Event& e, std::size_t at, std::size_t count,
                                             bool horizontal = false) {
  using vesk_ui::Key;
  if (e.kind != vesk_ui::EventKind::KeyDown || count == 0 || e.modifiers.command() || e.modifiers.alt)
    return std::nullopt;
  Key back = horizontal ? Key::Left : Key::Up, forward = horizontal ? Key::Right : Key::Down;
  if (e.key == back) return at == 0 ? 0 : at - 1;
  if (e.key == forward) return std::min(at + 1, count - 1);
  if (e.key == Key::Home) return 0;
  if (e.key == Key::End) return count - 1;
  return std::nullopt;
}

}  // namespace db_client
