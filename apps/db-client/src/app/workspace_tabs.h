// The views' tab bar in the header: Query, Data and Structure. It paints the tabs (the active one
// filled, the hovered one tinted), switches the view on a press or a Click, Select or Focus of a
// tab's id, and publishes the tab list. For the keyboard it is one stop (the focused tab, else the
// active one) along which Left, Right, Home and End move. The view itself is its owner's: the bar
// reads the active tab and asks its owner to switch. A child of DbClientApp, which places it in
// the header; UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pointer_hover.h"
#include "app/workspace_layout.h"
#include "vesk_ui/widget.h"

namespace db_client {

class WorkspaceTabs final : public vesk_ui::Widget {
 public:
  // `active` is the view shown and must outlive the bar; `switch_to` shows another.
  WorkspaceTabs(const WorkspaceTab& active, std::function<void(WorkspaceTab)> switch_to)
      : active_(active), switch_to_(std::move(switch_to)) {}

  static std::string_view label(WorkspaceTab tab);

  // The header band it sits in and the x where the first tab starts.
  void place(vesk_ui::Rect header, double first_x);
  // The tab rectangles of the last paint, in the order Query, Data, Structure.
  const std::vector<std::pair<WorkspaceTab, vesk_ui::Rect>>& hits() const { return hits_; }

  // The bar's keyboard stop while `focused` has focus: that tab, else the active one.
  std::string focus_stop(std::string_view focused) const;
  // Where Left, Right, Home or End in `event` take focus from the focused tab; none for another
  // key or when no tab has focus.
  std::optional<std::string> arrow(const vesk_ui::Event& event, std::string_view focused) const;

  // --- Widget ------------------------------------------------------------------------------
  void draw(vesk_ui::DrawContext& ctx) override;
  // Follows the pointer for the hover; a primary press on a tab switches to it (true).
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  // A tab's id with Click, Select or Focus.
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app) override;

 private:
  const WorkspaceTab& active_;
  std::function<void(WorkspaceTab)> switch_to_;
  double first_x_ = 0;
  std::vector<std::pair<WorkspaceTab, vesk_ui::Rect>> hits_;
  PointerHover hover_;
};

}  // namespace db_client
