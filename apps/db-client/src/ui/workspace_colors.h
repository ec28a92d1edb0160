// The workspace colours: the few the workspace derives from the theme's roles (header,
// stripes, numbers, sidebar, selection, hover). Rebuilt from the theme on every paint; UI thread.
#pragma once

#include "vesk_ui/color.h"
#include "vesk_ui/theme.h"

namespace db_client {

struct WorkspaceColors {
  vesk_ui::Color header_fill;    // surface darkened by 10 %
  vesk_ui::Color stripe_fill;    // ink at alpha 8
  vesk_ui::Color grid_line;
  vesk_ui::Color null_text;      // muted text at alpha 150
  vesk_ui::Color number_text;    // text mixed a quarter toward info
  vesk_ui::Color sidebar_fill;   // background darkened by 8 %
  vesk_ui::Color background;
  vesk_ui::Color selected_fill;  // accent at alpha 60
  vesk_ui::Color hover_fill;     // ink at alpha 18

  static WorkspaceColors from(const vesk_ui::Theme& theme) {
    const auto& c = theme.colors;
    using vesk_ui::Color;
    return {Color::mix(c.surface, Color::black(), 0.10), c.ink.with_alpha(8),
            c.grid_line,                                  c.muted_text.with_alpha(150),
            Color::mix(c.text, c.info, 0.25),             Color::mix(c.background, Color::black(), 0.08),
            c.background,                                 c.accent.with_alpha(60),
            c.ink.with_alpha(18)};
  }
};

}  // namespace db_client
