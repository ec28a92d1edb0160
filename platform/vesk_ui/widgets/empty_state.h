// EmptyState: what a region shows while it has nothing to show yet: an icon, a title, a short
// description and one action button. The action is taken by the pointer, by Enter or Space
// while the button has keyboard focus (Tab gives it focus) and by its semantic id; the owner
// takes the activation and acts. Owned by its parent widget; UI thread only.
#pragma once

#include <string>

#include "vesk_ui/widget.h"

namespace vesk_ui {

class EmptyState : public Widget {
 public:
  EmptyState(std::string title, std::string description, std::string action_label, std::string action_id);

  const std::string& title() const { return title_; }
  const std::string& description() const { return description_; }
  const std::string& action_label() const { return action_label_; }
  const std::string& action_id() const { return action_id_; }

  // Places the content centred in `r` (measures its texts; call before drawing and hit tests).
  void layout(Rect r);
  Rect action_rect() const { return button_; }
  bool action_focused() const { return focused_; }
  void set_action_focused(bool focused) { focused_ = focused; }
  // True once after the action was activated.
  bool take_activated();

  // --- Widget.
  void apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) override;
  void draw(DrawContext& ctx) override;
  bool handle_event(const Event& event, App& app) override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) override;
  Cursor cursor(Point p) const override;

 private:
  std::string title_, description_, action_label_, action_id_;
  Rect icon_, title_rect_, description_rect_, button_;
  bool hovered_ = false;
  bool focused_ = false;
  bool activated_ = false;
};

}  // namespace vesk_ui
