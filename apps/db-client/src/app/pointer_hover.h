// Where the pointer is, as one control follows it for its hover: from the moves, presses and
// leaves the control is offered. UI thread.
#pragma once

#include "vesk_ui/event.h"
#include "vesk_ui/geometry.h"

namespace db_client {

struct PointerHover {
  vesk_ui::Point pointer{-1, -1};

  // Follows a move, a press or a leave; true for a primary press (the one a control acts on).
  bool follow(const vesk_ui::Event& event) {
    using vesk_ui::EventKind;
    if (event.kind == EventKind::PointerLeave) pointer = {-1, -1};
    if (event.kind == EventKind::PointerMove || event.kind == EventKind::PointerDown) pointer = event.position;
    return event.kind == EventKind::PointerDown && event.button == vesk_ui::PointerButton::Primary;
  }
  bool over(vesk_ui::Rect r) const { return r.contains(pointer); }
};

}  // namespace db_client
