/*
 * Caches one widget region's painting as an ARGB image in device pixels. draw repaints into the
 * image only when the key, the region or the scene's transform differs from the ones the image was
 * made with; otherwise it just composites the stored image. Rotated or skewed scenes, empty
 * regions and failed image allocations skip the cache and paint straight onto the scene.
 * invalidate releases the image and clears the key, so the next draw repaints.
 */
#include "vesk_ui/layer_cache.h"

#include <cmath>

#include "vesk_ui/scene.h"

namespace vesk_ui {

LayerCache::~LayerCache() { invalidate(); }

LayerCache& LayerCache::operator=(const LayerCache& other) {
  // Assignment never takes the other cache's image. It only drops this one, the same way a copy
  // starts empty.
  if (this != &other) invalidate();
  return *this;
}

void LayerCache::invalidate() {
  if (image_) cairo_surface_destroy(image_);
  image_ = nullptr;
  key_.clear();
}

bool LayerCache::draw(Scene& scene, Rect r, std::string_view key, const std::function<void(Scene&)>& paint) {
  const Transform t = scene.current_transform();
  // Only scale and translation keep the region an axis-aligned rectangle of device pixels, so any
  // xy or yx term sends the painting straight to the scene and drops the stale image.
  if (t.xy != 0 || t.yx != 0 || r.is_empty()) {
    invalidate();
    paint(scene);
    return true;
  }
  // The region in device pixels, rounded out to whole pixels.
  Point a = t.apply({r.x0, r.y0}), b = t.apply({r.x1, r.y1});
  // Rounded outward to whole pixels. For example, x from 10.3 to 20.6 at scale 2 maps to 20.6 to
  // 41.2, which gives x0 = 20 and width = 42 − 20 = 22.
  const double x0 = std::floor(std::min(a.x, b.x)), y0 = std::floor(std::min(a.y, b.y));
  const int width = static_cast<int>(std::ceil(std::max(a.x, b.x)) - x0);
  const int height = static_cast<int>(std::ceil(std::max(a.y, b.y)) - y0);
  if (width <= 0 || height <= 0) return false;

  bool painted = false;
  if (!image_ || key != key_ || !(t == transform_) || !(r == rect_)) {
    // An image of the same pixel size is reused and cleared. A different size needs a new surface.
    if (image_ && (cairo_image_surface_get_width(image_) != width || cairo_image_surface_get_height(image_) != height)) {
      cairo_surface_destroy(image_);
      image_ = nullptr;
    }
    if (!image_) image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(image_) != CAIRO_STATUS_SUCCESS) {
      // Out of memory for the image: paint as if there were no cache.
      invalidate();
      paint(scene);
      return true;
    }
    cairo_t* cr = cairo_create(image_);
    // Clearing first keeps pixels from the previous paint from showing through transparent parts
    // of the new one.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    {
      // The image's origin is the region's top-left device pixel.
      Scene layer(cr, Transform::translate(-x0, -y0).then_inner(t));
      paint(layer);
    }
    cairo_destroy(cr);
    // The image is flushed after drawing, before it is used as a source surface below.
    cairo_surface_flush(image_);
    key_.assign(key);
    transform_ = t;
    rect_ = r;
    painted = true;
  }

  cairo_t* cr = scene.cairo();
  cairo_save(cr);
  // With the identity matrix, x0 and y0 are device pixels, the same space the image was rendered
  // in.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, image_, x0, y0);
  cairo_rectangle(cr, x0, y0, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  return painted;
}

}  // namespace vesk_ui
