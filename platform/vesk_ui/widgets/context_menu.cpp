/*
 * Shows a list of items in a panel placed against an anchor. place sets panel_ from the cached
 * label width and the item count, and item_rect, item_at, draw and accessibility derive every row
 * from panel_. Pointer, key and semantic input move focused_ and hovered_, and each activation
 * goes through click_item, which records activated_ and closes the menu. The owner then reads the
 * choice once with take_activated.
 */
#include "vesk_ui/widgets/context_menu.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/pango_text.h"

namespace vesk_ui {

namespace {
constexpr double kTextSize = 12.5;
constexpr double kMinWidth = 180.0;
}  // namespace

ContextMenu::ContextMenu(std::string id, std::string label, std::vector<MenuItem> items)
    : id_(std::move(id)), label_(std::move(label)), items_(std::move(items)) {}

void ContextMenu::set_items(std::vector<MenuItem> items) {
  items_ = std::move(items);
  label_width_.reset();
  focused_.reset();
  hovered_.reset();
}

// The width is the widest label rounded up plus 36, and never less than kMinWidth; the height is
// one row per item plus padding above and below. A widest label of 120.3 gives 157, so the width
// is 180; three items give 28*3+8 = 92.
Size ContextMenu::panel_size() const {
  if (!label_width_) {
    double w = 0;
    for (const MenuItem& it : items_)
      w = std::max(w, pango_text::size(pango_text::make(it.label, TextStyle(kTextSize)).get()).width);
    label_width_ = w;
  }
  return {std::max(kMinWidth, std::ceil(*label_width_) + 36),
          kItemHeight * static_cast<double>(items_.size()) + 2 * kPadding};
}

void ContextMenu::place(Rect anchor, Rect within) {
  Size s = panel_size();
  double x = anchor.x0;
  double y = anchor.y1;
  // The menu flips above the anchor only when it would overflow below and fits above. With anchor
  // y0 500, y1 520, height 92 and an area bottom of 560, 612 > 560, so y becomes 408 if the area
  // starts at or above 408.
  if (y + s.height > within.y1 && anchor.y0 - s.height >= within.y0) y = anchor.y0 - s.height;
  // Keep it inside the area; when the area is smaller than the menu, the top-left wins.
  x = std::max(within.x0, std::min(x, within.x1 - s.width));
  y = std::max(within.y0, std::min(y, within.y1 - s.height));
  panel_ = Rect::from_origin_size({x, y}, s);
  bounds_ = panel_;
}

void ContextMenu::open_anchored(Rect anchor, Rect within) {
  open_ = true;
  focused_.reset();
  hovered_.reset();
  // A choice left from an earlier opening is dropped, so take_activated reports only choices made
  // in this one.
  activated_.reset();
  place(anchor, within);
}

void ContextMenu::reanchor(Rect anchor, Rect within, double inset) {
  if (!open_) return;
  place(anchor.inset(inset), within);
}

// activated_ survives closing, so the owner can still take the choice after click_item has closed
// the menu.
void ContextMenu::close() {
  open_ = false;
  focused_.reset();
  hovered_.reset();
}

void ContextMenu::focus_first_action() {
  focused_.reset();
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].enabled) {
      focused_ = i;
      return;
    }
}

void ContextMenu::move_focus(int direction) {
  std::size_t n = items_.size();
  if (n == 0) return;
  // Without focus the scan starts one place before the first item in the direction of travel, so
  // Down reaches item 0 and Up reaches the last item.
  std::size_t start = focused_ ? *focused_ : (direction > 0 ? n - 1 : 0);
  for (std::size_t step = 1; step <= n; ++step) {
    // Going back adds n - step, which avoids unsigned underflow: with n 3, start 0 and step 1 this
    // gives (0+3+2)%3 = 2; at step n the term is n and the index is start again.
    std::size_t i = (start + n + static_cast<std::size_t>(direction > 0 ? step : n - step % n)) % n;
    if (items_[i].enabled) {
      focused_ = i;
      return;
    }
  }
}

bool ContextMenu::click_item(std::size_t i) {
  if (i >= items_.size() || !items_[i].enabled) return false;
  activated_ = i;
  close();
  return true;
}

std::optional<std::size_t> ContextMenu::take_activated() { return std::exchange(activated_, std::nullopt); }

Rect ContextMenu::item_rect(std::size_t i) const {
  if (i >= items_.size()) return {};
  double y = panel_.y0 + kPadding + kItemHeight * static_cast<double>(i);
  return {panel_.x0 + kPadding, y, panel_.x1 - kPadding, y + kItemHeight};
}

// The padding strip around the rows matches no item, so a point there gives nullopt even inside
// the panel.
std::optional<std::size_t> ContextMenu::item_at(Point p) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (item_rect(i).contains(p)) return i;
  return std::nullopt;
}

bool ContextMenu::handle_event(const Event& e, App&) {
  if (!open_) return false;
  switch (e.kind) {
    case EventKind::PointerMove:
      hovered_ = item_at(e.position);
      // Moves are consumed only over the panel; hover is updated on every move and cleared when
      // the pointer is off the rows.
      return panel_.contains(e.position);
    case EventKind::PointerLeave: hovered_.reset(); return false;
    case EventKind::PointerDown:
      if (!panel_.contains(e.position)) {
        close();
        return false;
      }
      if (e.button == PointerButton::Primary)
        if (auto i = item_at(e.position)) click_item(*i);
      return true;
    case EventKind::PointerUp:
    case EventKind::Wheel: return panel_.contains(e.position);
    case EventKind::KeyDown:
      switch (e.key) {
        case Key::Down: move_focus(1); return true;
        case Key::Up: move_focus(-1); return true;
        case Key::Tab: move_focus(e.modifiers.shift ? -1 : 1); return true;
        // Clearing focus first makes move_focus start from the far end, so Home lands on the first
        // enabled item and End on the last.
        case Key::Home: focused_.reset(); move_focus(1); return true;
        case Key::End: focused_.reset(); move_focus(-1); return true;
        case Key::Enter:
        case Key::Space:
          if (focused_) click_item(*focused_);
          return true;
        case Key::Character:
          // A space can arrive as a character rather than as Key::Space; without focus it falls
          // through to the rule below.
          if (e.character == " " && focused_) {
            click_item(*focused_);
            return true;
          }
          return !e.modifiers.command();  // typing does not leak to the editor behind the menu
        case Key::Escape: close(); return true;
        default: return false;
      }
    case EventKind::TextInput: return true;
    default: return false;
  }
}

void ContextMenu::draw(DrawContext& ctx) {
  if (!open_) return;
  const Colors& c = ctx.theme.colors;
  auto shell = chrome::shell(ctx.theme);
  double radius = std::min(8.0, ctx.theme.panel_radius);
  ctx.scene.fill_rounded_rect(panel_, radius, shell.panel_ground);
  auto edge = surface::edge_outline(panel_, radius);
  ctx.scene.stroke_rounded_rect(edge.rect, edge.radius, shell.panel_border);
  TextStyle style(kTextSize);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    Rect r = item_rect(i);
    bool lit = items_[i].enabled && (focused_ == i || hovered_ == i);
    // Disabled items never light up; a focused item uses the accent tint even when it is also
    // hovered.
    if (lit) ctx.scene.fill_rounded_rect(r, 5, focused_ == i ? c.accent.with_alpha(70) : c.ink.with_alpha(18));
    Size s = ctx.text.measure(items_[i].label, style);
    ctx.text.draw_text(ctx.scene, items_[i].label, items_[i].enabled ? c.text : c.muted_text,
                       {r.x0 + 12, r.y0 + (r.height() - s.height) / 2}, style);
  }
}

std::optional<AccessNode> ContextMenu::accessibility() const {
  if (!open_) return std::nullopt;
  std::vector<AccessNode> kids;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    AccessNode n(Role::MenuItem, items_[i].label, items_[i].id, item_rect(i));
    n.states.set(State::Focused, focused_ == i).set(State::Disabled, !items_[i].enabled);
    kids.push_back(std::move(n));
  }
  return AccessNode(Role::Menu, label_, id_, panel_).with_children(std::move(kids));
}

bool ContextMenu::perform_semantic_action(std::string_view id, const SemanticAction& a, App&) {
  if (!open_) return false;
  if (id == id_) {
    if (a.kind == SemanticActionKind::Focus) {
      focus_first_action();
      return true;
    }
    return false;
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // The first item with a matching id wins; Click and Select go through click_item, so a
    // disabled item reports false.
    if (items_[i].id != id) continue;
    if (a.kind == SemanticActionKind::Click || a.kind == SemanticActionKind::Select) return click_item(i);
    if (a.kind == SemanticActionKind::Focus && items_[i].enabled) {
      focused_ = i;
      return true;
    }
    return false;
  }
  return false;
}

Cursor ContextMenu::cursor(Point p) const {
  return open_ && item_at(p) ? Cursor::Pointer : Cursor::Default;
}

}  // namespace vesk_ui
