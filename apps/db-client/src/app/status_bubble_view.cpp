/*
 * show() only stores the text and the hold flag; draw() does the work each frame. It pokes the
 * bubble animation when the text differs from the one last painted, recomputes the geometry from
 * the text's size and feeds the hover into the bubble. pin() and update() keep a pinned bubble
 * hovered.
 */
#include "app/status_bubble_view.h"

#include <utility>

#include "vesk_ui/app.h"
#include "vesk_ui/event.h"

namespace db_client {

void StatusBubbleView::show(std::string text, bool hold) {
  text_ = std::move(text);
  hold_ = hold;
}

void StatusBubbleView::pin(vesk_ui::Instant now) {
  pinned_ = true;
  bubble_.set_hover(true, now);
  bubble_.poke(now);
}

void StatusBubbleView::update(vesk_ui::App& app) {
  if (pinned_) bubble_.set_hover(true, app.now());
}

void StatusBubbleView::draw(vesk_ui::DrawContext& ctx) {
  if (!text_) return;
  const std::string& text = *text_;
  if (text != painted_) {
    // There is no poke for the first text, since painted_ is still empty, so the opening status
    // does not pop up.
    if (painted_) bubble_.poke(ctx.now);
    painted_ = text;
  }
  geometry_ = bubble_geometry(bounds_, vesk_ui::StatusBubble::pill_size(ctx.text, text, kBubbleTextSize));
  bool hovered = pinned_ || hold_ || hover_.over(geometry_.hover_zone);
  bubble_.set_hover(hovered, ctx.now);
  paint_status_bubble(ctx, geometry_.pill, text, bubble_.alpha(ctx.now));
}

bool StatusBubbleView::handle_event(const vesk_ui::Event& event, vesk_ui::App&) {
  hover_.follow(event);
  return false;
}

}  // namespace db_client
