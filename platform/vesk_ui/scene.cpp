/*
 * Implements Scene's painting calls on a borrowed Cairo context. The constructor saves the context
 * and applies the base transform. push_clip, push_layer and push_transform each record a Frame on
 * stack_, and each pop acts only when its own kind is on top, so a mismatched pop does nothing.
 * The destructor unwinds the remaining frames, newest first, and then restores the state it saved.
 */
#include "vesk_ui/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk_ui {

namespace {
// Transform's fields are passed in cairo_matrix_t's own order (xx, yx, xy, yy, x0, y0).
cairo_matrix_t to_cairo(const Transform& t) { return {t.xx, t.yx, t.xy, t.yy, t.x0, t.y0}; }
}  // namespace

Scene::Scene(cairo_t* cr, Transform base) : cr_(cr) {
  // This save is undone by the destructor's restore, so the base transform and any source, stroke
  // or clip state set during the frame are not left on the caller's context.
  cairo_save(cr_);
  cairo_matrix_t m = to_cairo(base);
  cairo_transform(cr_, &m);
}

Scene::~Scene() {
  // Unbalanced pushes from a widget must not leak into the next frame.
  while (!stack_.empty()) {
    switch (stack_.back()) {
      case Frame::Clip: pop_clip(); break;
      case Frame::Layer: pop_layer(); break;
      case Frame::Transform: pop_transform(); break;
    }
  }
  cairo_restore(cr_);
}

void Scene::set_color(Color c) { cairo_set_source_rgba(cr_, c.red(), c.green(), c.blue(), c.alpha()); }

void Scene::apply_stroke(const StrokeStyle& s) {
  cairo_set_line_width(cr_, s.width);
  cairo_set_miter_limit(cr_, s.miter_limit);
  // Join and cap are set again on every stroke because StrokeStyle carries neither, so a widget
  // that changed them through cairo() does not affect later strokes.
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
}

void Scene::fill_rect(Rect r, Color c) {
  if (r.is_empty()) return;
  set_color(c);
  cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
  cairo_fill(cr_);
}

void Scene::stroke_rect(Rect r, Color c, StrokeStyle s) {
  set_color(c);
  apply_stroke(s);
  cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
  cairo_stroke(cr_);
}

void Scene::rounded_path(Rect r, double radius) {
  // Example: a 100 by 20 rectangle with radius 50 gets rad 10, so its short sides become half
  // circles.
  double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  if (rad <= 0) {
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    return;
  }
  constexpr double pi = std::numbers::pi;
  // The new sub-path keeps the first arc from being joined by a line to an earlier current point.
  // The arcs then run clockwise from the top-right corner.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, r.x1 - rad, r.y0 + rad, rad, -pi / 2, 0);
  cairo_arc(cr_, r.x1 - rad, r.y1 - rad, rad, 0, pi / 2);
  cairo_arc(cr_, r.x0 + rad, r.y1 - rad, rad, pi / 2, pi);
  cairo_arc(cr_, r.x0 + rad, r.y0 + rad, rad, pi, 3 * pi / 2);
  cairo_close_path(cr_);
}

void Scene::fill_rounded_rect(Rect r, double radius, Color c) {
  if (r.is_empty()) return;
  set_color(c);
  rounded_path(r, radius);
  cairo_fill(cr_);
}

void Scene::stroke_rounded_rect(Rect r, double radius, Color c, StrokeStyle s) {
  set_color(c);
  apply_stroke(s);
  rounded_path(r, radius);
  cairo_stroke(cr_);
}

void Scene::fill_circle(Point center, double radius, Color c) {
  if (radius <= 0) return;
  set_color(c);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, center.x, center.y, radius, 0, 2 * std::numbers::pi);
  cairo_fill(cr_);
}

void Scene::stroke_circle(Point center, double radius, Color c, StrokeStyle s) {
  if (radius <= 0) return;
  set_color(c);
  apply_stroke(s);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, center.x, center.y, radius, 0, 2 * std::numbers::pi);
  cairo_stroke(cr_);
}

void Scene::line(Point from, Point to, Color c, StrokeStyle s) {
  set_color(c);
  apply_stroke(s);
  cairo_move_to(cr_, from.x, from.y);
  cairo_line_to(cr_, to.x, to.y);
  cairo_stroke(cr_);
}

void Scene::push_clip(Rect r) {
  cairo_save(cr_);
  // An inverted rectangle is clamped to zero size, which clips away everything painted until
  // pop_clip.
  cairo_rectangle(cr_, r.x0, r.y0, std::max(0.0, r.width()), std::max(0.0, r.height()));
  cairo_clip(cr_);
  stack_.push_back(Frame::Clip);
}

void Scene::pop_clip() {
  if (stack_.empty() || stack_.back() != Frame::Clip) return;
  stack_.pop_back();
  cairo_restore(cr_);
}

void Scene::push_layer(double alpha) {
  // A second push while a layer is open is ignored and pushes no frame.
  if (layer_open_) return;
  layer_open_ = true;
  layer_alpha_ = std::clamp(alpha, 0.0, 1.0);
  cairo_push_group(cr_);
  stack_.push_back(Frame::Layer);
}

void Scene::pop_layer() {
  if (stack_.empty() || stack_.back() != Frame::Layer) return;
  stack_.pop_back();
  // The group becomes the source and is painted once at layer_alpha_, so the layer's contents fade
  // together.
  cairo_pop_group_to_source(cr_);
  cairo_paint_with_alpha(cr_, layer_alpha_);
  layer_open_ = false;
}

void Scene::push_transform(const Transform& t) {
  cairo_save(cr_);
  cairo_matrix_t m = to_cairo(t);
  cairo_transform(cr_, &m);
  stack_.push_back(Frame::Transform);
}

void Scene::pop_transform() {
  if (stack_.empty() || stack_.back() != Frame::Transform) return;
  stack_.pop_back();
  cairo_restore(cr_);
}

Transform Scene::current_transform() const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

}  // namespace vesk_ui
