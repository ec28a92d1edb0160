/*
 * Paints the three view tabs left to right from the x given to place(), and stores each tab's
 * rectangle in hits_ so that handle_event and accessibility() use the geometry of the last paint.
 * The active tab is read through a reference its owner keeps, and every switch goes through the
 * switch_to_ callback, so the bar holds no view state of its own. Keyboard focus and semantic
 * actions address tabs by the ids that ids::tab makes and ids::parse_tab reads back.
 */
#include "app/workspace_tabs.h"

#include <algorithm>
#include <array>

#include "app/focus_keys.h"
#include "app/semantic_ids.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/event.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Rect;

namespace {

// Indexed by the WorkspaceTab value, so the order must follow the enum's.
constexpr std::array<std::string_view, kWorkspaceTabCount> kLabels{"Query", "Data", "Structure"};

}  // namespace

std::string_view WorkspaceTabs::label(WorkspaceTab tab) { return kLabels[static_cast<std::size_t>(tab)]; }

void WorkspaceTabs::place(Rect header, double first_x) {
  bounds_ = header;
  first_x_ = first_x;
}

std::string WorkspaceTabs::focus_stop(std::string_view focused) const {
  if (ids::parse_tab(focused)) return std::string(focused);
  return ids::tab(active_);
}

std::optional<std::string> WorkspaceTabs::arrow(const vesk_ui::Event& e, std::string_view focused) const {
  auto tab = ids::parse_tab(focused);
  if (!tab) return std::nullopt;
  auto next = arrow_step(e, static_cast<std::size_t>(*tab), kWorkspaceTabCount, true);
  if (!next) return std::nullopt;
  return ids::tab(static_cast<WorkspaceTab>(*next));
}

void WorkspaceTabs::draw(vesk_ui::DrawContext& ctx) {
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto p = WorkspaceColors::from(ctx.theme);
  const Rect& h = bounds_;
  // Rebuilt on every paint so that hit tests never use the rectangles of an earlier layout.
  hits_.clear();
  double x = first_x_;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    auto tab = static_cast<WorkspaceTab>(i);
    std::string_view text = kLabels[i];
    vesk_ui::Size size = ctx.text.measure(text, 13);
    // The label is inset by 14 on each side, so a label 40 wide makes a tab 68 wide, and the next
    // tab starts 4 past it.
    Rect r{x, h.y0 + 6, x + size.width + 28, h.y1 - 6};
    hits_.emplace_back(tab, r);
    bool active = active_ == tab;
    // The corner is capped at half the shorter side so that a thin tab still gets a valid rounded
    // shape.
    double radius = std::min(6.0, std::min(r.width(), r.height()) / 2);
    if (active)
      s.fill_rounded_rect(r, radius, p.selected_fill);
    else if (hover_.over(r))
      s.fill_rounded_rect(r, radius, p.hover_fill);
    double y = r.y0 + ((r.y1 - r.y0) - size.height) / 2;
    ctx.text.draw_text(s, text, active ? c.text : c.muted_text, {x + 14, y}, 13);
    x = r.x1 + 4;
  }
}

bool WorkspaceTabs::handle_event(const vesk_ui::Event& event, vesk_ui::App&) {
  // Only events that hover_.follow accepts are tested against the tab rectangles; all others fall
  // through unhandled.
  if (!hover_.follow(event)) return false;
  for (const auto& [tab, rect] : hits_) {
    if (rect.contains(event.position)) {
      switch_to_(tab);
      return true;
    }
  }
  return false;
}

std::optional<AccessNode> WorkspaceTabs::accessibility() const {
  std::vector<AccessNode> tabs;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    auto tab = static_cast<WorkspaceTab>(i);
    // Before the first paint hits_ is empty, so each node gets an empty rectangle.
    Rect r = i < hits_.size() ? hits_[i].second : Rect{};
    tabs.push_back(AccessNode(vesk_ui::Role::Tab, std::string(kLabels[i]), ids::tab(tab), r)
                       .with_state(vesk_ui::State::Selected, active_ == tab));
  }
  return AccessNode(vesk_ui::Role::TabList, "Workspace views", "db.tabs", bounds_).with_children(std::move(tabs));
}

bool WorkspaceTabs::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                            vesk_ui::App&) {
  using Kind = vesk_ui::SemanticActionKind;
  auto tab = ids::parse_tab(id);
  // Ids that are not tabs, and other action kinds, are left for other widgets.
  if (!tab || (action.kind != Kind::Click && action.kind != Kind::Select && action.kind != Kind::Focus)) return false;
  switch_to_(*tab);
  return true;
}

}  // namespace db_client
