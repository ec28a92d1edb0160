// The status bubble: a pill at the bottom right of the window that repeats the workspace's status
// for a moment after it changes, stays while hovered (or pinned, or holding a store problem) and
// then fades. Its owner gives it the text and whether to hold it; it keeps the text it last
// painted, the animation and the geometry, and follows the pointer for the hover. A widget of the
// modal layer, laid over the whole window; UI thread only.
#pragma once

#include <optional>
#include <string>

#include "app/pointer_hover.h"
#include "app/status_display.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/status_bubble.h"

namespace db_client {

class StatusBubbleView final : public vesk_ui::Widget {
 public:
  // The text for the next paint; `hold` keeps it in view. The first text painted is taken
  // without showing the bubble; every later change shows it again.
  void show(std::string text, bool hold);
  // Pins the bubble as hovered from now on and shows it now.
  void pin(vesk_ui::Instant now);
  bool pinned() const { return pinned_; }
  // The pill as last painted.
  vesk_ui::Rect pill() const { return geometry_.pill; }

  // --- Widget: over its bounds (the window's).
  // A pinned bubble stays hovered.
  void update(vesk_ui::App& app) override;
  void draw(vesk_ui::DrawContext& ctx) override;
  // Follows the pointer for the hover; consumes nothing.
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  bool needs_frame(vesk_ui::Instant now) const override { return bubble_.needs_frame(now); }
  std::optional<vesk_ui::Instant> wake_at(vesk_ui::Instant now) const override { return bubble_.wake_at(now); }

 private:
  std::optional<std::string> text_;
  std::optional<std::string> painted_;
  bool hold_ = false;
  bool pinned_ = false;
  vesk_ui::StatusBubble bubble_;
  BubbleGeometry geometry_;
  PointerHover hover_;
};

}  // namespace db_client
