// The sidebar toggle: the button at the top left of the header that shows and hides the database
// navigator, present in the narrow layout and while the sidebar slides. It paints itself (bars
// while the sidebar is away, a cross while it is out), flips the sidebar on a press, a Click or
// Select of its id and publishes itself as a toggle button; it is one keyboard stop while shown.
// A child of DbClientApp, which places it; UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pointer_hover.h"
#include "app/workspace_layout.h"
#include "vesk_ui/widget.h"

namespace db_client {

class SidebarToggle final : public vesk_ui::Widget {
 public:
  static constexpr std::string_view kId = "db.sidebar.toggle";

  // `sidebar` is the state it flips and shows; it must outlive the toggle.
  explicit SidebarToggle(SidebarState& sidebar) : sidebar_(sidebar) {}

  // Its rectangle; empty while it is not shown.
  void place(vesk_ui::Rect rect) { bounds_ = rect; }
  bool shown() const { return !bounds_.is_empty(); }
  // Its id while shown.
  std::vector<std::string> focus_stops() const;

  // --- Widget ------------------------------------------------------------------------------
  void draw(vesk_ui::DrawContext& ctx) override;
  // Follows the pointer for the hover; a primary press on it flips the sidebar (true).
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  // kId with Click or Select, shown or not.
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app) override;

 private:
  SidebarState& sidebar_;
  PointerHover hover_;
};

}  // namespace db_client
