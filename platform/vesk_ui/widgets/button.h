// Button: the painting of a push button in the plain, primary and destructive styles. Buttons
// are stateless here: the owner records the rectangle it painted, tests presses against it and
// says whether the pointer hovers. UI thread only (it paints).
#pragma once

#include <string_view>

#include "vesk_ui/theme.h"
#include "vesk_ui/widget.h"

namespace vesk_ui {

enum class ButtonStyle : unsigned char { Plain, Primary, Destructive };

struct ButtonLook {
  ButtonStyle style = ButtonStyle::Plain;
  bool hovered = false;
  bool focused = false;   // draws the focus ring around the button
  bool disabled = false;  // muted and never hovered
  double radius = 6.0;
  double text_size = 12.5;
};

class Button {
 public:
  // Paints a button filling `r` with `label` centred in it (elided when too long).
  static void paint(DrawContext& ctx, Rect r, std::string_view label, const ButtonLook& look = {});
  // The fill a style uses at rest or hovered; exposed so that tests and callers can match it.
  static Color fill(const Theme& theme, const ButtonLook& look);
};

}  // namespace vesk_ui
