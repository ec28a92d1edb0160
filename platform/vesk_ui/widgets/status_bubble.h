// StatusBubble: a small pill that repeats a status message. It shows at full strength when
// poked, stays while the pointer hovers it, and after a few seconds without either fades out.
// The owner decides where it goes and what it says; this holds only the timing and the look.
// UI thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "vesk_ui/widget.h"

namespace vesk_ui {

class StatusBubble {
 public:
  struct Timing {
    std::chrono::milliseconds hold{3000};  // fully visible after the last poke or hover
    std::chrono::milliseconds fade{600};   // then fades to nothing over this long
  };

  StatusBubble() = default;
  explicit StatusBubble(Timing timing) : timing_(timing) {}

  // Shows the bubble (again) from `now`.
  void poke(Instant now);
  // While hovered the bubble stays fully visible; when the hover ends the hold starts again,
  // so a reader who moves away still gets the full time.
  void set_hover(bool hovered, Instant now);
  bool hovered() const { return hovered_; }
  // Opacity at `now`: 1 while held or hovered, falling linearly to 0 during the fade.
  double alpha(Instant now) const;
  // True while the opacity is changing (the fade). While it is held at full strength nothing
  // changes: see wake_at.
  bool needs_frame(Instant now) const;
  // When the fade starts, while the bubble is held and not hovered; none otherwise.
  std::optional<Instant> wake_at(Instant now) const;

  // The pill's size for `text` at `text_size` points.
  static Size pill_size(TextRenderer& text, std::string_view label, double text_size);
  // Paints the pill filling `r` (as sized by pill_size) with the text in it.
  static void draw_pill(DrawContext& ctx, Rect r, std::string_view label, double text_size);

 private:
  Timing timing_;
  std::optional<Instant> shown_at_;  // the last poke, or the end of the last hover
  bool hovered_ = false;
};

}  // namespace vesk_ui
