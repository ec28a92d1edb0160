// RGBA colours as 8-bit sRGB channels, the unit in which the theme and the workspace colours are
// defined and mixed. Plain values, usable from any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vesk_ui {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  // 0xRRGGBB, opaque.
  static constexpr Color hex(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
  }
  static constexpr Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
  }
  static constexpr Color black() { return {0, 0, 0, 255}; }
  static constexpr Color white() { return {255, 255, 255, 255}; }
  static constexpr Color transparent() { return {0, 0, 0, 0}; }

  // The same colour with its alpha replaced by n/255.
  constexpr Color with_alpha(std::uint8_t n) const { return {r, g, b, n}; }

  // Mixes per channel on the 8-bit values, round(a + t*(b - a)) clamped to 0..255; opaque result.
  static Color mix(Color from, Color to, double t) {
    auto ch = [t](std::uint8_t x, std::uint8_t y) {
      double v = std::round(x + t * (static_cast<double>(y) - x));
      return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return {ch(from.r, to.r), ch(from.g, to.g), ch(from.b, to.b), 255};
  }

  double red() const { return r / 255.0; }
  double green() const { return g / 255.0; }
  double blue() const { return b / 255.0; }
  double alpha() const { return a / 255.0; }
  // Relative luminance (sRGB), for choosing readable edges and ink on a fill.
  double luminance() const {
    auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(red()) + 0.7152 * lin(green()) + 0.0722 * lin(blue());
  }
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace vesk_ui
