// The theme: colour roles and the lengths widgets share, plus the small painting helpers built on
// them (cards, edges, the shell's panel colours). One dark theme to start. Plain values; the frame
// loop hands the current theme to every draw call on the UI thread.
#pragma once

#include "vesk_ui/color.h"
#include "vesk_ui/geometry.h"

namespace vesk_ui {

class Scene;

struct Colors {
  Color background;      // window ground
  Color surface;         // raised panels and cards
  Color ink;             // the colour overlays tint with (hover, stripes)
  Color text;            // primary text
  Color muted_text;      // secondary text
  Color accent;          // selection, primary buttons
  Color accent_hover;
  Color danger;
  Color success;
  Color warning;
  Color info;
  Color grid_line;
  Color scrim_color;     // behind modal dialogs
  Color control_ground;  // buttons at rest
  Color field_ground;    // text fields and previews
  Color focus_ring;

  // Text colour that reads on the given fill: `text` on dark fills, a near-black on light ones.
  Color on_surface(Color fill) const;
};

struct Theme {
  Colors colors;
  float control_spacing = 5.0f;  // padding inside controls, logical pixels
  double corner_radius = 6.0;    // buttons and small cards
  double panel_radius = 10.0;    // dialogs and popups
  double focus_ring_width = 2.0;
  double control_height = 28.0;      // text fields and buttons of forms
  double small_control_size = 22.0;  // small controls (chips, check boxes)
  double body_text_size = 13.0;  // points
  double small_text_size = 12.0;
  double line_height_factor = 1.4;  // line spacing of body text, as a multiple of its size
};

namespace theme {
Theme dark();
}  // namespace theme

namespace surface {
// A rounded card filled with `fill`, with a hairline edge that keeps it apart from its ground.
void card(Scene& scene, Rect r, double radius, Color fill);
// The edge colour for a shape filled with `fill`: slightly lighter on dark fills, darker on light.
Color edge_on(Color fill);
// The outline geometry for a 1 px stroke around `r`: inset by half a pixel so that the stroke
// stays inside the rectangle and lands on whole pixels.
struct Outline {
  Rect rect;
  double radius = 0;
};
Outline edge_outline(Rect r, double radius);
}  // namespace surface

namespace chrome {
// Colours of the application shell's floating panels (modal dialogs, popups, menus).
struct Shell {
  Color panel_ground;
  Color panel_border;
};
Shell shell(const Theme& theme);
}  // namespace chrome

}  // namespace vesk_ui
