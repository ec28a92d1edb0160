// Test support for window tests: drives the window's root as the frame loop does, in its order
// (update, layout, draw), onto one paint surface that the test can read back.
#pragma once

#include <chrono>

#include "app/db_client_app.h"
#include "paint_fixture.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"

namespace db_client::paint_test {

class FrameDriver {
 public:
  explicit FrameDriver(int width = 1280, int height = 800) : surface(width, height) {}

  // One frame over the whole surface, or over `bounds` (a window of another size painted into
  // the same surface).
  void frame(DbClientApp& app, vesk_ui::App& platform) { frame(app, platform, surface.bounds()); }
  void frame(DbClientApp& app, vesk_ui::App& platform, vesk_ui::Rect bounds) {
    app.update(platform);
    auto now = std::chrono::steady_clock::now();
    app.layout_for(bounds, now);
    vesk_ui::DrawContext ctx{surface.scene(), surface.text, surface.theme, surface.scene().current_transform(), 1.0, now};
    app.draw(ctx);
  }

  PaintSurface surface;
};

}  // namespace db_client::paint_test
