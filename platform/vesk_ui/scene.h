// Scene: the painting surface handed to widgets. Wraps a Cairo context whose user space is logical
// pixels (the window's scale factor and any pushed transforms are applied underneath), so widgets
// never deal with device pixels. Owned by the frame loop for one frame; UI thread only.
#pragma once

#include <cairo.h>

#include <vector>

#include "vesk_ui/color.h"
#include "vesk_ui/geometry.h"

namespace vesk_ui {

struct StrokeStyle {
  double width = 1.0;
  double miter_limit = 4.0;
};

class Scene {
 public:
  // Paints through `cr`, whose current matrix maps to device pixels; `base` maps logical pixels
  // onto that (normally a scale by the window's scale factor). The context is not owned.
  Scene(cairo_t* cr, Transform base);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void fill_rect(Rect r, Color c);
  void stroke_rect(Rect r, Color c, StrokeStyle s = {});
  // The radius is clamped to half the shorter side, so a large radius makes a pill, never a knot.
  void fill_rounded_rect(Rect r, double radius, Color c);
  void stroke_rounded_rect(Rect r, double radius, Color c, StrokeStyle s = {});
  void fill_circle(Point center, double radius, Color c);
  void stroke_circle(Point center, double radius, Color c, StrokeStyle s = {});
  void line(Point from, Point to, Color c, StrokeStyle s = {});

  // Clips nest: everything painted until the matching pop stays inside the intersection.
  void push_clip(Rect r);
  void pop_clip();
  // Paints everything until pop_layer into a group that is composited with the given opacity,
  // so overlapping shapes inside fade as one. Only one layer may be open at a time.
  void push_layer(double alpha);
  void pop_layer();
  // Applies `t` (in logical pixels) on top of the current transform until pop_transform.
  void push_transform(const Transform& t);
  void pop_transform();

  // The transform from the current user space (logical pixels) to device pixels.
  Transform current_transform() const;
  cairo_t* cairo() const { return cr_; }

 private:
  enum class Frame { Clip, Layer, Transform };
  void set_color(Color c);
  void rounded_path(Rect r, double radius);
  void apply_stroke(const StrokeStyle& s);

  cairo_t* cr_;
  std::vector<Frame> stack_;
  bool layer_open_ = false;
  double layer_alpha_ = 1.0;
};

}  // namespace vesk_ui
