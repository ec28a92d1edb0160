/*
 * Gives the default behaviour of the Widget protocol. The composite calls walk children() and
 * combine their answers: events and the cursor go topmost first, while semantic actions, bindings
 * and frame requests go in paint order. The typed-action, resource, search and dispatch entries
 * answer with nothing. application_resources_page slices the full list that application_resources
 * returns.
 */
#include "vesk_ui/widget.h"

#include <algorithm>
#include <ranges>

#include "vesk_actions/resource.h"
#include "vesk_ui/search/search_provider.h"

namespace vesk_ui {

bool Widget::handle_event(const Event& event, App& app) {
  // Reverse paint order lets the child drawn last, which is on top, see the event first; the first
  // child that consumes it ends the walk.
  for (Widget* child : children() | std::views::reverse) {
    // Non-pointer events such as keys go to every child in turn, whatever its bounds.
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
  // A widget that publishes its own node reports bindings from that tree, and its children are not
  // asked separately.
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

std::optional<Instant> Widget::wake_at(Instant now) const {
  std::optional<Instant> earliest;
  // Keeps the earliest time any child gives; children that give none are ignored.
  for (Widget* child : children())
    if (auto at = child->wake_at(now); at && (!earliest || *at < *earliest)) earliest = at;
  return earliest;
}

TypedActionAnswer Widget::perform_typed_action(const TypedAction&, App&) { return typed_answer::NotHandled{}; }

InvocationPoll Widget::poll_invocation(const InvocationId&, bool, App&) { return poll_answer::NoNews{}; }

std::vector<std::shared_ptr<SearchProvider>> Widget::search_providers(App&) { return {}; }

std::vector<vesk_actions::Resource> Widget::application_resources(App&) { return {}; }

vesk_actions::ResourcePage Widget::application_resources_page(std::size_t start, std::size_t limit, App& app) {
  // Builds the whole list on every call and then moves one window out of it.
  auto all = application_resources(app);
  vesk_actions::ResourcePage page;
  // A start past the end or a zero limit gives an empty page with no next_start.
  if (start >= all.size() || limit == 0) return page;
  std::size_t end = std::min(all.size(), start + limit);
  page.items.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                    std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
  // next_start is set only when items remain: with 10 items, start 8 and limit 5, the page holds
  // items 8 and 9 and has no next_start.
  if (end < all.size()) page.next_start = end;
  return page;
}

std::optional<vesk_actions::Resource> Widget::resolve_resource(std::string_view, App&) { return std::nullopt; }

std::expected<void, std::string> Widget::dispatch_action(const vesk_actions::EncodedAction& action, App&) {
  return std::unexpected("nothing here applies actions of kind " + action.kind);
}

Cursor Widget::cursor(Point p) const {
  // Only the topmost child under the point answers, even if it returns Default.
  for (Widget* child : children() | std::views::reverse)
    if (child->bounds().contains(p)) return child->cursor(p);
  return Cursor::Default;
}

}  // namespace vesk_ui
