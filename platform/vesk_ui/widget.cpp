#include "vesk_ui/widget.h"

#include <ranges>

namespace vesk_ui {

bool Widget::handle_event(const Event& event, App& app) {
  for (Widget* child : children() | std::views::reverse) {
    if (event.is_pointer() && !child->bounds().contains(event.position)) continue;
    if (child->handle_event(event, app)) return true;
  }
  return false;
}

bool Widget::perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) {
  for (Widget* child : children())
    if (child->perform_semantic_action(id, action, app)) return true;
  return false;
}

std::vector<ControlActionBinding> Widget::control_action_bindings() const {
  if (auto node = accessibility()) return widget::semantic_action_bindings(*node);
  std::vector<ControlActionBinding> out;
  for (Widget* child : children()) {
    auto more = child->control_action_bindings();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

bool Widget::needs_frame(Instant now) const {
  for (Widget* child : children())
    if (child->needs_frame(now)) return true;
  return false;
}

TypedActionAnswer Widget::perform_typed_action(const TypedAction&, App&) { return typed_answer::NotHandled{}; }

InvocationPoll Widget::poll_invocation(const InvocationId&, bool, App&) { return poll_answer::NoNews{}; }

Cursor Widget::cursor(Point p) const {
  for (Widget* child : children() | std::views::reverse)
    if (child->bounds().contains(p)) return child->cursor(p);
  return Cursor::Default;
}

}  // namespace vesk_ui
