// Points, sizes, rectangles and affine transforms in logical pixels (device pixels divided by the
// window's scale factor). Plain values, usable from any thread. Rectangles are (x0, y0, x1, y1)
// with exclusive right and bottom edges for hit tests.
#pragma once

#include <algorithm>

namespace vesk_ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  static Rect from_origin_size(Point origin, Size size) {
    return {origin.x, origin.y, origin.x + size.width, origin.y + size.height};
  }
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  Size size() const { return {width(), height()}; }
  Point origin() const { return {x0, y0}; }
  Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
  bool is_empty() const { return !(x1 > x0 && y1 > y0); }
  bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  Rect inset(double d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
  Rect translated(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  Rect intersect(const Rect& o) const {
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    if (r.is_empty()) return {};
    return r;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Affine map x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0 (the layout of cairo_matrix_t).
struct Transform {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

  static Transform identity() { return {}; }
  static Transform translate(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform scale(double s) { return scale(s, s); }

  // The transform that applies `inner` first and then this one.
  Transform then_inner(const Transform& inner) const {
    return {xx * inner.xx + xy * inner.yx, yx * inner.xx + yy * inner.yx,
            xx * inner.xy + xy * inner.yy, yx * inner.xy + yy * inner.yy,
            xx * inner.x0 + xy * inner.y0 + x0, yx * inner.x0 + yy * inner.y0 + y0};
  }
  Point apply(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
  friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace vesk_ui
