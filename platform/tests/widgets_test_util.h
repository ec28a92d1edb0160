// Shared fixtures of the widget tests: an offscreen canvas with a draw context, and short
// event helpers.
#pragma once

#include <cairo.h>

#include <string>

#include "vesk_ui/app.h"
#include "vesk_ui/event.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widget.h"

namespace widgets_test {

// Canvas owns an ARGB32 image surface, the cairo context that draws on it, and a Scene over that
// context. The destructor frees them in reverse order, so the scene is gone before its context and
// the context before its surface.
struct Canvas {
  cairo_surface_t* surface;
  cairo_t* cr;
  vesk_ui::Scene* scene;
  vesk_ui::TextRenderer text;
  vesk_ui::Theme theme = vesk_ui::theme::dark();
  Canvas(int w, int h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
    scene = new vesk_ui::Scene(cr, vesk_ui::Transform::identity());
  }
  ~Canvas() {
    delete scene;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Each call builds a new DrawContext at scale 1.0, stamped with the clock at the moment of the
  // call, so time-dependent drawing such as pulses and fades sees that instant.
  vesk_ui::DrawContext ctx() {
    return vesk_ui::DrawContext{*scene, text, theme, scene->current_transform(), 1.0,
                                std::chrono::steady_clock::now()};
  }
};

// The parse result is dereferenced without a check, so the chord must be one that parse_key_chord
// accepts.
inline vesk_ui::Event key(std::string_view chord) { return *vesk_ui::parse_key_chord(chord); }
inline vesk_ui::Event typed(std::string text) { return vesk_ui::Event::text_input(std::move(text)); }
// The click count is set after construction so that tests can send double and triple presses at a
// point.
inline vesk_ui::Event press(double x, double y, int clicks = 1) {
  vesk_ui::Event e = vesk_ui::Event::pointer_down({x, y}, vesk_ui::PointerButton::Primary);
  e.click_count = clicks;
  return e;
}

}  // namespace widgets_test
