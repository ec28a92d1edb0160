#include "app/modal_layer.h"

#include <utility>

#include "vesk_ui/app.h"
#include "vesk_ui/event.h"

namespace db_client {

ModalLayer::ModalLayer(vesk_ui::LocalState& form_state, std::function<const ConnectionProfile*()> active)
    : active_(std::move(active)), confirm_(active_), form_(form_state) {}

void ModalLayer::show_status(std::string text, bool hold) {
  status_text_ = std::move(text);
  hold_ = hold;
}

void ModalLayer::pin_status(vesk_ui::Instant now) {
  pinned_ = true;
  bubble_anim_.set_hover(true, now);
  bubble_anim_.poke(now);
}

void ModalLayer::place(vesk_ui::Rect bounds) {
  bounds_ = bounds;
  confirm_.set_bounds(bounds);
  form_.set_bounds(bounds);
  prompt_.set_bounds(bounds);
}

void ModalLayer::update(vesk_ui::App& app) {
  if (prompt_.is_open()) {
    const ConnectionProfile* active = active_();
    if (active == nullptr || active->id != prompt_.connection_id()) {
      prompt_.close();
      changed_ = true;
    }
  }
  if (pinned_) bubble_anim_.set_hover(true, app.now());
}

void ModalLayer::draw(vesk_ui::DrawContext& ctx) {
  changed_ = false;
  draw_status(ctx);
  confirm_.draw(ctx);
  form_.draw(ctx);
  prompt_.draw(ctx);
}

void ModalLayer::draw_status(vesk_ui::DrawContext& ctx) {
  if (!status_text_) return;
  const std::string& text = *status_text_;
  // The first paint takes the text of the state the window opens on without showing the
  // bubble; every later change shows it again.
  if (text != painted_text_) {
    if (painted_text_) bubble_anim_.poke(ctx.now);
    painted_text_ = text;
  }
  bubble_ = bubble_geometry(bounds_, vesk_ui::StatusBubble::pill_size(ctx.text, text, kBubbleTextSize));
  bool hovered = pinned_ || hold_ || bubble_.hover_zone.contains(pointer_);
  bubble_anim_.set_hover(hovered, ctx.now);
  paint_status_bubble(ctx, bubble_.pill, text, bubble_anim_.alpha(ctx.now));
}

bool ModalLayer::handle_event(const vesk_ui::Event& event, vesk_ui::App& app) {
  if (blocking()) {
    children().front()->handle_event(event, app);
    return true;
  }
  if (event.kind == vesk_ui::EventKind::PointerMove || event.kind == vesk_ui::EventKind::PointerDown)
    pointer_ = event.position;
  else if (event.kind == vesk_ui::EventKind::PointerLeave)
    pointer_ = {-1, -1};
  return confirm_.handle_event(event, app);
}

std::optional<vesk_ui::AccessNode> ModalLayer::accessibility() const { return children().front()->accessibility(); }

bool ModalLayer::needs_frame(vesk_ui::Instant now) const { return changed_ || bubble_anim_.needs_frame(now); }

std::vector<vesk_ui::Widget*> ModalLayer::children() const {
  auto* self = const_cast<ModalLayer*>(this);
  if (prompt_.is_open()) return {&self->prompt_};
  if (form_.is_open()) return {&self->form_};
  return {&self->confirm_};
}

}  // namespace db_client
