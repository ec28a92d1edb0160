/*
 * Centres an icon, a title, a wrapped description and one action button in the widget's area.
 * layout measures the texts and stores one rectangle per part, and draw, the hit tests and the
 * accessibility node all read those rectangles, so layout must run after every size change
 * (apply_layout does this). Input only sets hovered_, focused_ and activated_; the owner reads an
 * activation once through take_activated.
 */
#include "vesk_ui/widgets/empty_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"
#include "vesk_ui/widgets/pango_text.h"

namespace vesk_ui {

namespace {
constexpr double kTitleSize = 17.0;
constexpr double kBodySize = 13.0;
constexpr double kButtonText = 12.5;
constexpr double kMaxTextWidth = 420.0;
constexpr double kIcon = 56.0;

TextStyle title_style() {
  TextStyle s(kTitleSize);
  s.weight = FontWeight::Medium;
  return s;
}
}  // namespace

EmptyState::EmptyState(std::string title, std::string description, std::string action_label, std::string action_id)
    : title_(std::move(title)), description_(std::move(description)), action_label_(std::move(action_label)),
      action_id_(std::move(action_id)) {}

void EmptyState::layout(Rect r) {
  bounds_ = r;
  // The wrap width is the area minus 48, capped at kMaxTextWidth and kept at least 40: a width of
  // 300 gives 252, 1000 gives 420 and 60 gives 40.
  double text_w = std::max(40.0, std::min(kMaxTextWidth, r.width() - 48));
  Size title = pango_text::size(pango_text::make(title_, title_style(), text_w).get());
  Size desc = pango_text::size(pango_text::make(description_, TextStyle(kBodySize), text_w).get());
  Size label = pango_text::size(pango_text::make(action_label_, TextStyle(kButtonText)).get());
  // The button is the label width rounded up plus 40, and 34 high: a label of 63.2 gives 104.
  Size button{std::ceil(label.width) + 40, 34};
  double gap = 12;
  double total = kIcon + 18 + title.height + gap / 2 + desc.height + 20 + button.height;
  double cx = (r.x0 + r.x1) / 2;
  // Slightly above the centre reads as centred to the eye.
  double y = r.y0 + std::max(16.0, (r.height() - total) * 0.42);
  icon_ = {cx - kIcon / 2, y, cx + kIcon / 2, y + kIcon};
  y = icon_.y1 + 18;
  title_rect_ = {cx - title.width / 2, y, cx + title.width / 2, y + title.height};
  y = title_rect_.y1 + gap / 2;
  // The description block spans the full wrap width; draw centres the text inside it.
  description_rect_ = {cx - text_w / 2, y, cx + text_w / 2, y + desc.height};
  y = description_rect_.y1 + 20;
  button_ = {cx - button.width / 2, y, cx + button.width / 2, y + button.height};
}

void EmptyState::apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) {
  Widget::apply_layout(tree, node, parent_origin);
  // The base call sets bounds_, which layout then fills.
  layout(bounds_);
}

bool EmptyState::take_activated() { return std::exchange(activated_, false); }

void EmptyState::draw(DrawContext& ctx) {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  s.push_clip(bounds_);
  // The icon: a database drum (three stacked discs) in a soft circle.
  Point ic = icon_.center();
  s.fill_circle(ic, kIcon / 2, c.ink.with_alpha(14));
  double w = 26, h = 7;
  for (int i = 0; i < 3; ++i) {
    // The disc centres sit 11 above, 2 above and 7 below the icon centre.
    double y = ic.y - 11 + i * 9;
    s.stroke_rounded_rect({ic.x - w / 2, y - h / 2, ic.x + w / 2, y + h / 2}, h / 2, c.muted_text, {1.6});
  }
  TextStyle desc(kBodySize);
  double text_w = description_rect_.width();
  ctx.text.draw_text(s, title_, c.text, title_rect_.origin(), title_style(), text_w);
  // Each wrapped line of the description is centred by centring the block's measured width.
  Size d = ctx.text.measure(description_, desc, text_w);
  ctx.text.draw_text(s, description_, c.muted_text,
                     {description_rect_.x0 + (text_w - d.width) / 2, description_rect_.y0}, desc, text_w);
  Button::paint(ctx, button_, action_label_,
                {.style = ButtonStyle::Primary, .hovered = hovered_, .focused = focused_, .text_size = kButtonText});
  s.pop_clip();
}

bool EmptyState::handle_event(const Event& e, App&) {
  switch (e.kind) {
    // Hover never consumes the move.
    case EventKind::PointerMove: hovered_ = button_.contains(e.position); return false;
    case EventKind::PointerLeave: hovered_ = false; return false;
    case EventKind::PointerDown:
      if (e.button == PointerButton::Primary && button_.contains(e.position)) {
        focused_ = true;
        activated_ = true;
        return true;
      }
      // A press elsewhere inside the widget drops focus; a press outside leaves it.
      if (bounds_.contains(e.position)) focused_ = false;
      return false;
    case EventKind::KeyDown:
      if (e.key == Key::Tab && !e.modifiers.command()) {
        // Tab toggles focus, since the button is the only focusable part.
        focused_ = !focused_;
        return true;
      }
      if (focused_ && e.modifiers.none() && (e.key == Key::Enter || e.key == Key::Space || e.is_character(" "))) {
        activated_ = true;
        return true;
      }
      // Escape is consumed only while the button is focused; otherwise it stays for others.
      if (focused_ && e.key == Key::Escape) {
        focused_ = false;
        return true;
      }
      return false;
    default: return false;
  }
}

std::optional<AccessNode> EmptyState::accessibility() const {
  AccessNode button(Role::Button, action_label_, action_id_, button_);
  button.states.set(State::Focusable).set(State::Focused, focused_);
  return AccessNode(Role::Group, title_, {}, bounds_)
      .with_description(description_)
      .with_children({std::move(button)});
}

bool EmptyState::perform_semantic_action(std::string_view id, const SemanticAction& a, App&) {
  if (id != action_id_) return false;
  // A semantic click activates without requiring focus.
  if (a.kind == SemanticActionKind::Click) {
    activated_ = true;
    return true;
  }
  if (a.kind == SemanticActionKind::Focus) {
    focused_ = true;
    return true;
  }
  return false;
}

Cursor EmptyState::cursor(Point p) const { return button_.contains(p) ? Cursor::Pointer : Cursor::Default; }

}  // namespace vesk_ui
