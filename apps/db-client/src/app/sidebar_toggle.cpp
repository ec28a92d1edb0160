/*
 * Draws and drives the sidebar toggle. Every Widget method except perform_semantic_action first
 * requires shown(), an empty rectangle meaning absent; perform_semantic_action flips the sidebar
 * for its id whether shown or not. Presses and semantic actions both go through
 * SidebarState::flip, and the icon and the pressed state read the shared state back.
 */
#include "app/sidebar_toggle.h"

#include "ui/workspace_colors.h"
#include "vesk_ui/event.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/theme.h"

namespace db_client {

std::vector<std::string> SidebarToggle::focus_stops() const {
  if (!shown()) return {};
  return {std::string(kId)};
}

void SidebarToggle::draw(vesk_ui::DrawContext& ctx) {
  if (!shown()) return;
  auto p = WorkspaceColors::from(ctx.theme);
  const vesk_ui::Rect& r = bounds_;
  vesk_ui::surface::card(ctx.scene, r, 6, hover_.over(r) ? p.hover_fill : p.header_fill);
  vesk_ui::Point o = r.center();
  vesk_ui::Color ink = ctx.theme.colors.text;
  vesk_ui::StrokeStyle stroke{1.6};
  // The icon follows the animated reveal and switches at halfway. The pressed state below reads
  // the target instead, so it reports the new state as soon as the toggle flips.
  if (sidebar_.reveal() > 0.5) {
    ctx.scene.line({o.x - 5, o.y - 5}, {o.x + 5, o.y + 5}, ink, stroke);
    ctx.scene.line({o.x + 5, o.y - 5}, {o.x - 5, o.y + 5}, ink, stroke);
  } else {
    for (double dy : {-5.0, 0.0, 5.0}) ctx.scene.line({o.x - 6, o.y + dy}, {o.x + 6, o.y + dy}, ink, stroke);
  }
}

bool SidebarToggle::handle_event(const vesk_ui::Event& event, vesk_ui::App&) {
  // follow runs first on every event so the hover keeps pace. The sidebar flips only when follow
  // returns true, the toggle is shown and the pointer is inside its bounds.
  if (!hover_.follow(event) || !shown() || !bounds_.contains(event.position)) return false;
  sidebar_.flip();
  return true;
}

std::optional<vesk_ui::AccessNode> SidebarToggle::accessibility() const {
  if (!shown()) return std::nullopt;
  return vesk_ui::AccessNode(vesk_ui::Role::ToggleButton, "Toggle database navigator", std::string(kId), bounds_)
      .with_state(vesk_ui::State::Pressed, sidebar_.target() > 0.5);
}

bool SidebarToggle::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                            vesk_ui::App&) {
  using Kind = vesk_ui::SemanticActionKind;
  // Any other id or action kind returns false, leaving it for other widgets.
  if (id != kId || (action.kind != Kind::Click && action.kind != Kind::Select)) return false;
  sidebar_.flip();
  return true;
}

}  // namespace db_client
