// Test support for paint tests: an image surface with a Scene over it, a text renderer, the
// dark theme and its palette, and pixel reads in the theme's colour type.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/workspace_colors.h"
#include "vesk_ui/color.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client::paint_test {

class PaintSurface {
 public:
  PaintSurface(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr_(cairo_create(surface_)),
        scene_(std::make_unique<vesk_ui::Scene>(cr_, vesk_ui::Transform{})) {
    scene_->fill_rect({0, 0, static_cast<double>(width), static_cast<double>(height)}, palette.background);
  }
  ~PaintSurface() {
    scene_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  PaintSurface(const PaintSurface&) = delete;
  PaintSurface& operator=(const PaintSurface&) = delete;

  vesk_ui::Scene& scene() { return *scene_; }
  // The whole surface, in its own pixels.
  vesk_ui::Rect bounds() const {
    return {0, 0, static_cast<double>(cairo_image_surface_get_width(surface_)),
            static_cast<double>(cairo_image_surface_get_height(surface_))};
  }

  // The opaque colour at a pixel (the surface is filled opaque first).
  vesk_ui::Color at(double x, double y) {
    cairo_surface_flush(surface_);
    auto* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t v = *reinterpret_cast<std::uint32_t*>(data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
    return vesk_ui::Color::rgba(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v), 255);
  }
  // Pixels in [x0, x1) x [y0, y1) that differ from `ground`.
  int inked(double x0, double y0, double x1, double y1, vesk_ui::Color ground) {
    int n = 0;
    for (double y = y0; y < y1; ++y)
      for (double x = x0; x < x1; ++x)
        if (at(x, y) != ground) ++n;
    return n;
  }
  // Every pixel, row by row: two surfaces that show the same picture compare equal.
  std::vector<std::uint32_t> pixels() {
    cairo_surface_flush(surface_);
    const int width = cairo_image_surface_get_width(surface_), height = cairo_image_surface_get_height(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const auto* data = cairo_image_surface_get_data(surface_);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      out.insert(out.end(), row, row + width);
    }
    return out;
  }
  // Writes the picture under the build tree's "screens" folder, for people to look at.
  void save(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(DBC_BINARY_DIR) / "screens";
    std::filesystem::create_directories(dir);
    cairo_surface_flush(surface_);
    cairo_surface_write_to_png(surface_, (dir / name).c_str());
  }

  vesk_ui::TextRenderer text;
  vesk_ui::Theme theme = vesk_ui::theme::dark();
  WorkspaceColors palette = WorkspaceColors::from(theme);

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::unique_ptr<vesk_ui::Scene> scene_;
};

// A colour painted at `alpha` over an opaque ground, as Cairo blends it (to within rounding).
inline bool near(vesk_ui::Color a, vesk_ui::Color b, int tolerance = 2) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

}  // namespace db_client::paint_test
