// LayerCache: what a widget paints into one region, kept as an offscreen image and composited
// again on later frames for as long as the widget's key says nothing it shows has changed. The
// window repaints every frame (a blinking caret, a fading bubble), and a region full of text that
// stays still then costs one blit instead of shaping and compositing every glyph again.
// The image is in device pixels, so it is exact at any scale factor and repainted when the
// scene's transform or the region changes. Owned by the widget; UI thread only.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <string_view>

#include "vesk_ui/geometry.h"

namespace vesk_ui {

class Scene;

class LayerCache {
 public:
  LayerCache() = default;
  ~LayerCache();
  // A copy starts empty: an image belongs to the one widget whose key describes it.
  LayerCache(const LayerCache&) {}
  LayerCache& operator=(const LayerCache& other);

  // Composites region `r` (logical pixels) of what `paint` draws onto `scene`. `paint` runs,
  // into the offscreen image, when `key` differs from the last call's or the region or the
  // scene's transform changed; otherwise the image painted then is reused. `key` must name
  // everything the painting depends on. `paint` paints into the scene it is given (its user
  // space is the same logical pixels) and must not draw outside `r`. Under a transform that
  // rotates or skews, `paint` runs straight onto `scene`, uncached. Returns whether `paint` ran.
  bool draw(Scene& scene, Rect r, std::string_view key, const std::function<void(Scene&)>& paint);
  // Forgets the image: the next draw paints.
  void invalidate();

 private:
  cairo_surface_t* image_ = nullptr;
  std::string key_;
  Transform transform_;
  Rect rect_;
};

}  // namespace vesk_ui
