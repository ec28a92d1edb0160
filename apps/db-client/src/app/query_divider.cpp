/*
 * Turns keys and accessibility actions into divider requests, draws the divider, describes it to
 * assistive technology, and wraps a context menu whose three items map to the same requests.
 * divider_request_for_key is the one key table: handle_event uses it for real key events and
 * perform_semantic_action for decoded key-action ids, so both paths agree. Accepted keys and value
 * actions only store request_, replacing any earlier one, and the owner must call take_request to
 * act on it. The menu works the same way: an activated item index is read once through
 * take_command and mapped to a step or a reset.
 */
#include "app/query_divider.h"

#include <array>

#include <fmt/format.h>

#include "app/query_height.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/key_action.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::Key;
using vesk_ui::Rect;
using vesk_ui::SemanticActionKind;

// Steps use kDividerStep, 24: Down asks to grow the editor by 24 and Up to shrink it by 24. Shift
// is not among the checked modifiers, so Shift+Down still steps.
std::optional<DividerRequest> divider_request_for_key(const Event& e) {
  if (e.kind != vesk_ui::EventKind::KeyDown) return std::nullopt;
  // A chord with Control, Alt or Super belongs to the workspace's shortcuts, not to the divider.
  const auto& m = e.modifiers;
  if (m.ctrl || m.alt || m.super) return std::nullopt;
  switch (e.key) {
    case Key::Down: return DividerRequest::step(kDividerStep);
    case Key::Up: return DividerRequest::step(-kDividerStep);
    case Key::Home: return DividerRequest::reset();
    case Key::Enter:
    case Key::Menu:
    case Key::Space: return DividerRequest::open_menu();
    // A space can come as a Character event carrying " " instead of Key::Space; both open the
    // menu.
    case Key::Character:
      if (e.character == " ") return DividerRequest::open_menu();
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Stores what the owner's layout computed. An empty rect hides the divider, because paint returns
// early, and makes cursor return Default.
void QueryDivider::set_geometry(Rect rect, double editor_height, bool automatic) {
  bounds_ = rect;
  editor_height_ = editor_height;
  automatic_ = automatic;
}

std::string QueryDivider::value_text() const {
  return fmt::format("{}, {} pixels", automatic_ ? "Automatic" : "Manual", editor_height_);
}

// Draws a 1-pixel line inset 8 on each side through the centre, plus a 48 by 3 grip. For a band x
// 0..400, y 100..110, the line spans x 8..392, y 104.5..105.5, and the grip x 176..224, y
// 103.5..106.5.
void QueryDivider::paint(vesk_ui::DrawContext& ctx) const {
  const Rect& d = bounds_;
  if (d.is_empty()) return;
  const auto& c = ctx.theme.colors;
  vesk_ui::Point mid = d.center();
  ctx.scene.fill_rect({d.x0 + 8, mid.y - 0.5, d.x1 - 8, mid.y + 0.5}, c.grid_line);
  ctx.scene.fill_rounded_rect({mid.x - 24, mid.y - 1.5, mid.x + 24, mid.y + 1.5}, 1.5,
                              focused_ ? c.accent : c.muted_text);
}

// Fills the parent's width at a fixed 10-pixel height. apply_layout is empty, so the bounds come
// only from the owner's set_geometry.
vesk_ui::NodeId QueryDivider::build_layout(vesk_ui::LayoutTree& tree) {
  return tree.add({vesk_ui::Dimension::fill(), vesk_ui::Dimension::fixed(kHeight)}, {}, this);
}

// Does nothing unless focused, and a key that maps to nothing is reported unused.
bool QueryDivider::handle_event(const Event& event, vesk_ui::App&) {
  if (!focused_) return false;
  auto request = divider_request_for_key(event);
  if (!request) return false;
  request_ = request;
  return true;
}

std::optional<AccessNode> QueryDivider::accessibility() const {
  // The Adjustable role pairs with the Increment and Decrement cases in perform_semantic_action,
  // which become steps.
  AccessNode n(vesk_ui::Role::Adjustable, "Query editor height", std::string(kId), bounds_);
  n.with_description("Arrow keys resize. Home resets automatic height. Enter opens resize actions.");
  n.with_value(value_text());
  n.with_state(vesk_ui::State::Focusable).with_state(vesk_ui::State::Focused, focused_);
  return n;
}

bool QueryDivider::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                           vesk_ui::App&) {
  // Key-action ids are tested before kId because they never equal it. They pass through the same
  // key table as real keys, and only while focused.
  if (vesk_ui::key_action::is_key_action(id)) {
    if (!focused_) return false;
    auto key = vesk_ui::key_action::decode(id);
    if (!key) return false;
    auto request = divider_request_for_key(*key);
    if (!request) return false;
    request_ = request;
    return true;
  }
  // Ids of other widgets return false so the caller can offer them elsewhere.
  if (id != kId) return false;
  switch (action.kind) {
    case SemanticActionKind::Increment: request_ = DividerRequest::step(kDividerStep); return true;
    case SemanticActionKind::Decrement: request_ = DividerRequest::step(-kDividerStep); return true;
    case SemanticActionKind::Click:
    case SemanticActionKind::ContextMenu: request_ = DividerRequest::open_menu(); return true;
    // Focus sets the divider's focus without queuing a request.
    case SemanticActionKind::Focus: focused_ = true; return true;
    default: return false;
  }
}

// The cursor depends only on the pointer being inside the band, not on focus.
vesk_ui::Cursor QueryDivider::cursor(vesk_ui::Point p) const {
  return bounds_.contains(p) ? vesk_ui::Cursor::ResizeVertical : vesk_ui::Cursor::Default;
}

// ---- resize menu ------------------------------------------------------------------------

namespace {
// Item ids in menu order. Index i here is item i of the menu, which both take_command and
// perform_semantic_action rely on.
constexpr std::array<std::string_view, 3> kMenuIds{"db.increase-query-height", "db.decrease-query-height",
                                                   "db.reset-query-height"};
}  // namespace

QueryResizeMenu::QueryResizeMenu()
    : menu_(std::string(kId), "Query height",
            {{"Increase query height", std::string(kMenuIds[0])},
             {"Decrease query height", std::string(kMenuIds[1])},
             {"Reset automatic query height", std::string(kMenuIds[2])}}) {}

void QueryResizeMenu::open(Rect divider, Rect within) {
  menu_.open_anchored(divider, within);
  menu_.focus_first_action();
}

// take_activated yields the chosen index once. The cases 0..2 follow kMenuIds order, so reordering
// the items means reordering these cases too.
std::optional<DividerRequest> QueryResizeMenu::take_command() {
  auto item = menu_.take_activated();
  if (!item) return std::nullopt;
  switch (*item) {
    case 0: return DividerRequest::step(kDividerStep);
    case 1: return DividerRequest::step(-kDividerStep);
    case 2: return DividerRequest::reset();
    default: return std::nullopt;
  }
}

// Sized to the panel as the last open or reanchor left it.
vesk_ui::NodeId QueryResizeMenu::build_layout(vesk_ui::LayoutTree& tree) {
  return tree.add({vesk_ui::Dimension::fixed(menu_.panel_rect().width()),
                   vesk_ui::Dimension::fixed(menu_.panel_rect().height())},
                  {}, this);
}

// A closed menu claims no ids. An item id with any action except Focus clicks item i, while Focus
// goes to the menu and only moves focus. Ids that are not items, such as the menu's own, also go
// to the menu.
bool QueryResizeMenu::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                              vesk_ui::App& app) {
  if (!menu_.is_open()) return false;
  for (std::size_t i = 0; i < kMenuIds.size(); ++i)
    if (id == kMenuIds[i]) {
      // Every action on an item means "do this": assistive technology may send any of them.
      if (action.kind == SemanticActionKind::Focus) return menu_.perform_semantic_action(id, action, app);
      return menu_.click_item(i);
    }
  return menu_.perform_semantic_action(id, action, app);
}

}  // namespace db_client
