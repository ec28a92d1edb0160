/*
 * Holds four modal widgets (status, confirm, connection form and prompt) stacked in that fixed
 * order over one shared bounds. place, update, draw, needs_frame and wake_at reach all four.
 * Events go topmost first, unless the layer is blocking; then only the single widget children()
 * names sees them. children() picks the open prompt, else the open form, else the confirm dialog,
 * and that same widget supplies the accessibility tree.
 */
#include "app/modal_layer.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "vesk_ui/app.h"
#include "vesk_ui/event.h"

namespace db_client {

// confirm_ is built from the member active_, not from the parameter that was just moved from.
ModalLayer::ModalLayer(vesk_ui::LocalState& form_state, std::function<const ConnectionProfile*()> active)
    : active_(std::move(active)), confirm_(active_), form_(form_state) {}

std::array<vesk_ui::Widget*, 4> ModalLayer::stack() const {
  auto* self = const_cast<ModalLayer*>(this);
  return {&self->status_, &self->confirm_, &self->form_, &self->prompt_};
}

void ModalLayer::place(vesk_ui::Rect bounds) {
  bounds_ = bounds;
  for (vesk_ui::Widget* w : stack()) w->set_bounds(bounds);
}

void ModalLayer::update(vesk_ui::App& app) {
  if (prompt_.is_open()) {
    const ConnectionProfile* active = active_();
    // The prompt belongs to one connection, so it closes once nothing is active or a different
    // connection has become active.
    if (active == nullptr || active->id != prompt_.connection_id()) {
      prompt_.close();
      // changed_ stays set until the next draw, so needs_frame asks for the frame that shows the
      // prompt gone.
      changed_ = true;
    }
  }
  for (vesk_ui::Widget* w : stack()) w->update(app);
}

void ModalLayer::draw(vesk_ui::DrawContext& ctx) {
  changed_ = false;
  for (vesk_ui::Widget* w : stack()) w->draw(ctx);
}

bool ModalLayer::handle_event(const vesk_ui::Event& event, vesk_ui::App& app) {
  if (blocking()) {
    // While blocking, the event is always consumed, whatever the front modal returns, so nothing
    // beneath it gets keys or clicks.
    children().front()->handle_event(event, app);
    return true;
  }
  // Topmost first; the closed modals take nothing.
  for (vesk_ui::Widget* w : stack() | std::views::reverse)
    if (w->handle_event(event, app)) return true;
  return false;
}

std::optional<vesk_ui::AccessNode> ModalLayer::accessibility() const { return children().front()->accessibility(); }

bool ModalLayer::needs_frame(vesk_ui::Instant now) const {
  if (changed_) return true;
  auto all = stack();
  return std::any_of(all.begin(), all.end(), [&](vesk_ui::Widget* w) { return w->needs_frame(now); });
}

std::optional<vesk_ui::Instant> ModalLayer::wake_at(vesk_ui::Instant now) const {
  std::optional<vesk_ui::Instant> earliest;
  for (vesk_ui::Widget* w : stack())
    if (auto at = w->wake_at(now); at && (!earliest || *at < *earliest)) earliest = at;
  return earliest;
}

std::vector<vesk_ui::Widget*> ModalLayer::children() const {
  auto* self = const_cast<ModalLayer*>(this);
  if (prompt_.is_open()) return {&self->prompt_};
  if (form_.is_open()) return {&self->form_};
  return {&self->confirm_};
}

}  // namespace db_client
