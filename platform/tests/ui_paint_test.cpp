// Painting and text on an offscreen surface, checked pixel by pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>

#include "vesk_ui/layer_cache.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

using namespace vesk_ui;

namespace {

// Offscreen target for the tests: an ARGB32 image surface plus a cairo context drawing onto it,
// both owned here and released in the destructor, context before surface.
struct Canvas {
  cairo_surface_t* surface;
  cairo_t* cr;
  Canvas(int w, int h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
    // Start every pixel at opaque black; each expectation of {0, 0, 0} and count_non_black rely on
    // this ground meaning nothing was drawn there.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // (r, g, b) at a device pixel; the surface is opaque so no unpremultiplying is needed.
  std::array<int, 3> at(int x, int y) {
    // Pending drawing reaches the raw buffer only after a flush, so reading without it could see
    // stale pixels.
    cairo_surface_flush(surface);
    // Rows are stride bytes apart, and the stride may exceed width * 4, so the row start is found
    // by stride rather than by width. No bounds check: x and y must lie inside the surface.
    auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    // ARGB32 keeps each pixel as one native 32-bit word with alpha in the top byte, so the
    // channels come out by shifting, e.g. 0xffff0000 gives {255, 0, 0}.
    std::uint32_t px = reinterpret_cast<std::uint32_t*>(row)[x];
    return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
  }
  // Counts the pixels in r that are not black; the coordinates are truncated to int and x1, y1 are
  // exclusive, so {0, 0, 400, 100} visits 40000 pixels.
  int count_non_black(Rect r) {
    int n = 0;
    for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1); ++y)
      for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1); ++x)
        if (at(x, y) != std::array<int, 3>{0, 0, 0}) ++n;
    return n;
  }
};

const Color kRed = Color::hex(0xff0000);
using RGB = std::array<int, 3>;

TEST(Scene, FilledRoundedRectCoversItsAreaButNotItsCorners) {
  Canvas c(200, 200);
  {
    Scene s(c.cr, Transform::identity());
    // With the identity transform the rect {x0 20, y0 30, x1 120, y1 90} covers device pixels
    // 20..119 by 30..89, and radius 16 rounds each corner.
    s.fill_rounded_rect({20, 30, 120, 90}, 16, kRed);
  }
  EXPECT_EQ(c.at(70, 60), (RGB{255, 0, 0}));   // centre
  EXPECT_EQ(c.at(21, 60), (RGB{255, 0, 0}));   // left edge, mid height
  EXPECT_EQ(c.at(70, 31), (RGB{255, 0, 0}));   // top edge, mid width
  // (20, 30) is the exact corner of the bounding box, which a 16 px arc leaves outside the shape.
  EXPECT_EQ(c.at(20, 30), (RGB{0, 0, 0}));     // cut corner
  EXPECT_EQ(c.at(119, 89), (RGB{0, 0, 0}));    // cut corner
  EXPECT_EQ(c.at(120, 60), (RGB{0, 0, 0}));    // exclusive right edge
  // y 91 lies below the exclusive bottom edge at 90.
  EXPECT_EQ(c.at(70, 91), (RGB{0, 0, 0}));
}

TEST(Scene, RadiusLargerThanHalfTheShortSideMakesAPill) {
  Canvas c(200, 100);
  {
    Scene s(c.cr, Transform::identity());
    // Radius 500 is far more than half the 40 px height; the expectations require it to be reduced
    // to 20 so both ends become semicircles.
    s.fill_rounded_rect({10, 10, 190, 50}, 500, kRed);
  }
  EXPECT_EQ(c.at(100, 30), (RGB{255, 0, 0}));
  // The left cap's centre is at x 30, so (31, 11) sits just inside the top edge where the outline
  // is already straight.
  EXPECT_EQ(c.at(31, 11), (RGB{255, 0, 0}));   // inside the 20 px end cap's straight part
  // (11, 11) is inside the 20 px corner cut, so it stays black.
  EXPECT_EQ(c.at(11, 11), (RGB{0, 0, 0}));
}

TEST(Scene, ScaleFactorMapsLogicalToDevicePixels) {
  Canvas c(200, 200);
  {
    Scene s(c.cr, Transform::scale(2));
    // Scale 2 maps logical 10..20 to device 20..40 on both axes: 39 is the last red pixel, 40 the
    // exclusive end, 19 just before the start.
    s.fill_rect({10, 10, 20, 20}, kRed);
  }
  EXPECT_EQ(c.at(20, 20), (RGB{255, 0, 0}));
  EXPECT_EQ(c.at(39, 39), (RGB{255, 0, 0}));
  EXPECT_EQ(c.at(40, 40), (RGB{0, 0, 0}));
  EXPECT_EQ(c.at(19, 19), (RGB{0, 0, 0}));
}

TEST(Scene, ClipHoldsUntilPoppedAndNests) {
  Canvas c(100, 100);
  {
    Scene s(c.cr, Transform::identity());
    s.push_clip({10, 10, 60, 60});
    s.push_clip({40, 40, 90, 90});
    s.fill_rect({0, 0, 100, 100}, kRed);  // only 40..60 survives both clips
    s.pop_clip();
    s.fill_rect({0, 0, 100, 100}, Color::hex(0x00ff00));  // now 10..60 except what is red
    s.pop_clip();
    // After both pops nothing restricts painting, so this blue square outside both clips must
    // appear.
    s.fill_rect({95, 95, 100, 100}, Color::hex(0x0000ff));
  }
  EXPECT_EQ(c.at(50, 50), (RGB{0, 255, 0}));  // second fill paints over within the outer clip
  // (20, 20) lies in the outer clip only, so it gets just the green fill.
  EXPECT_EQ(c.at(20, 20), (RGB{0, 255, 0}));
  EXPECT_EQ(c.at(5, 5), (RGB{0, 0, 0}));
  EXPECT_EQ(c.at(70, 70), (RGB{0, 0, 0}));    // inner clip area outside the outer clip: untouched
  EXPECT_EQ(c.at(97, 97), (RGB{0, 0, 255}));  // clips are gone after popping
}

TEST(Scene, UnbalancedPushesDoNotLeakIntoTheNextScene) {
  Canvas c(100, 100);
  {
    // This scene ends with a clip and a layer still pushed; destroying it at the closing brace
    // must unwind both on the shared context.
    Scene s(c.cr, Transform::identity());
    s.push_clip({0, 0, 10, 10});
    s.push_layer(0.1);
  }
  {
    // Reuses the same cairo context; if the first scene's state were left behind, this fill would
    // be clipped to 0..10 and faded to 0.1, and (55, 55) would not be full red.
    Scene s(c.cr, Transform::identity());
    s.fill_rect({50, 50, 60, 60}, kRed);
  }
  EXPECT_EQ(c.at(55, 55), (RGB{255, 0, 0}));
}

TEST(Scene, AlphaLayerFadesOverlappingShapesAsOne) {
  Canvas c(100, 100);
  {
    Scene s(c.cr, Transform::identity());
    // Both fills go into one group that is composited once at half opacity, so the overlap is red
    // at full strength before fading and ends equal to the single-cover area.
    s.push_layer(0.5);
    s.fill_rect({10, 10, 60, 60}, kRed);
    s.fill_rect({30, 30, 80, 80}, kRed);  // overlap must not get darker than the rest
    s.pop_layer();
  }
  RGB single = c.at(15, 15), overlap = c.at(45, 45);
  // 255 * 0.5 over black gives about 128; the tolerance of 2 absorbs rounding.
  EXPECT_NEAR(single[0], 128, 2);
  EXPECT_EQ(single, overlap);
  EXPECT_EQ(c.at(5, 5), (RGB{0, 0, 0}));
}

TEST(Scene, TransformRotatesAboutTheGivenOrigin) {
  Canvas c(100, 100);
  {
    Scene s(c.cr, Transform::identity());
    // Read as x' = -y + 50, y' = x + 50: the rect's x 0..30, y 0..10 maps to x 40..50, y 50..80,
    // matching the comment on the next line.
    s.push_transform({0, 1, -1, 0, 50, 50});  // 90 degrees about (50, 50)
    s.fill_rect({0, 0, 30, 10}, kRed);        // becomes x 40..50, y 50..80
    s.pop_transform();
  }
  EXPECT_EQ(c.at(45, 70), (RGB{255, 0, 0}));
  // (60, 55) is where the rect would land if only the (50, 50) offset were applied, so black there
  // shows the rotation took effect.
  EXPECT_EQ(c.at(60, 55), (RGB{0, 0, 0}));
}

TEST(Text, DrawnTextStaysInsideItsMeasuredBox) {
  Canvas c(400, 100);
  TextRenderer text;
  Size m = text.measure("Hello, Ag", 20);
  ASSERT_GT(m.width, 40);
  ASSERT_GT(m.height, 15);
  {
    Scene s(c.cr, Transform::identity());
    // draw_text returns the size it laid out; equality with measure shows drawing uses the same
    // layout as measuring.
    Size drawn = text.draw_text(s, "Hello, Ag", Color::white(), {50, 20}, 20);
    EXPECT_EQ(drawn, m);
  }
  Rect box{50, 20, 50 + m.width, 20 + m.height};
  EXPECT_GT(c.count_non_black(box), 50);
  // Every lit pixel on the whole canvas lies within the measured box widened by one pixel, the
  // margin left for antialiasing.
  EXPECT_EQ(c.count_non_black({0, 0, 400, 100}), c.count_non_black(box.inset(-1)));
}

TEST(Text, MeasureFollowsSizeLengthAndMaximumWidth) {
  TextRenderer text;
  Size small = text.measure("abcdef", 12), big = text.measure("abcdef", 24);
  // Doubling the size or the length should roughly double the width; 1.7 leaves room for hinting
  // and kerning.
  EXPECT_GT(big.width, small.width * 1.7);
  EXPECT_GT(text.measure("abcdefabcdef", 12).width, small.width * 1.7);
  Size one_line = text.measure("several words that wrap", 14);
  // The third argument is a maximum width: the text must wrap to fit it, which makes it at least
  // two lines tall.
  Size wrapped = text.measure("several words that wrap", 14, one_line.width / 2);
  EXPECT_LE(wrapped.width, one_line.width / 2 + 0.5);
  EXPECT_GT(wrapped.height, one_line.height * 1.5);
  TextStyle cut(14);
  cut.overflow = Overflow::Ellipsize;
  // With Ellipsize the same width limit keeps one line, so the height equals the unwrapped one.
  Size ellipsized = text.measure("several words that wrap", cut, one_line.width / 2);
  EXPECT_LE(ellipsized.width, one_line.width / 2 + 0.5);
  EXPECT_DOUBLE_EQ(ellipsized.height, one_line.height);
  EXPECT_DOUBLE_EQ(text.measure("", 14).width, 0);
}

TEST(Text, ElideToWidthKeepsWholeCharactersAndFits) {
  TextRenderer text;
  // The string holds multi-byte UTF-8 characters, so elision must cut on character boundaries, not
  // bytes.
  const std::string s = "Sample · chinook — ünïcödé connection name";
  double full = text.measure(s, 13).width;
  // When the text already fits it comes back unchanged, with no ellipsis.
  EXPECT_EQ(text.elide_to_width(s, full + 1, 13), s);
  for (double w : {full * 0.8, full * 0.5, full * 0.2}) {
    std::string e = text.elide_to_width(s, w, 13);
    SCOPED_TRACE(e);
    ASSERT_TRUE(e.ends_with("…"));
    EXPECT_LE(text.measure(e, 13).width, w);
    // The ellipsis is removed by its byte length, so prefix is the kept part of s, which must be a
    // byte prefix of it.
    std::string prefix = e.substr(0, e.size() - std::string("…").size());
    EXPECT_TRUE(s.starts_with(prefix));
    // The next character would not have fitted.
    EXPECT_GT(text.measure(s.substr(0, prefix.size() + 3) + "…", 13).width, w * 0.9);
  }
  // At width 1 not even the ellipsis fits, so the result is empty.
  EXPECT_EQ(text.elide_to_width(s, 1, 13), "");
}

TEST(Text, RepeatedMeasuringAndDrawingHitTheCache) {
  Canvas c(200, 50);
  // The argument bounds the layout cache at 8 entries.
  TextRenderer text(8);
  text.measure("one", 13);
  Scene s(c.cr, Transform::identity());
  text.draw_text(s, "one", Color::white(), {0, 0}, 13);
  text.measure("one", 13);
  // The first measure lays out and misses; draw_text and the second measure find the same text and
  // size and hit, so measuring and drawing share one cache.
  EXPECT_EQ(text.stats().misses, 1u);
  EXPECT_EQ(text.stats().hits, 2u);
  text.measure("one", 14);  // another size is another layout
  EXPECT_EQ(text.stats().misses, 2u);
  for (int i = 0; i < 20; ++i) text.measure("t" + std::to_string(i), 13);
  // Twenty new strings go past the bound, and the cache holds at most 8 entries.
  EXPECT_EQ(text.stats().entries, 8u);  // bounded
}

TEST(LayerCache, RepaintsOnlyWhenTheKeyRegionOrTransformChanges) {
  const Color blue = Color::hex(0x0000ff);
  LayerCache cache;
  int paints = 0;
  Rect square{10, 10, 20, 20};
  // Counts how often the cache asks for a repaint; the square it paints is read by reference, so
  // moving it later changes what a repaint produces.
  auto paint = [&](Scene& s) {
    ++paints;
    s.fill_rect(square, blue);
  };
  auto frame = [&](Canvas& c, Transform base, Rect region, std::string_view key) {
    Scene s(c.cr, base);
    s.fill_rect({0, 0, 100, 100}, kRed);  // the ground the layer is composited over
    // draw returns true when it called paint and false when it composited the image it kept.
    return cache.draw(s, region, key, paint);
  };
  const Rect region{5.5, 5.5, 40.25, 40.25};  // fractional: the image covers whole pixels around it

  Canvas first(100, 100);
  // First use paints (paints 1); the second frame with the same transform, region and key reuses
  // the image onto a fresh canvas.
  EXPECT_TRUE(frame(first, Transform::identity(), region, "a"));
  Canvas second(100, 100);
  EXPECT_FALSE(frame(second, Transform::identity(), region, "a"));
  EXPECT_EQ(paints, 1);
  for (Canvas* c : {&first, &second}) {
    EXPECT_EQ(c->at(15, 15), (RGB{0, 0, 255}));
    // (30, 30) is inside the region but outside the square, so the layer is transparent there.
    EXPECT_EQ(c->at(30, 30), (RGB{255, 0, 0}));  // transparent in the layer: the ground shows
    EXPECT_EQ(c->at(5, 5), (RGB{255, 0, 0}));
  }

  // What the key stands for changed: the stale image must not be composited.
  square = {25, 25, 35, 35};
  Canvas moved(100, 100);
  // Only a new key triggers a repaint here; paints becomes 2.
  EXPECT_TRUE(frame(moved, Transform::identity(), region, "b"));
  EXPECT_EQ(moved.at(15, 15), (RGB{255, 0, 0}));
  EXPECT_EQ(moved.at(30, 30), (RGB{0, 0, 255}));

  // A new scale factor repaints at device resolution; so does another region.
  Canvas scaled(100, 100);
  EXPECT_TRUE(frame(scaled, Transform::scale(2), region, "b"));
  // At scale 2 the square 25..35 covers device 50..70, so (60, 60) is blue and (48, 48) red;
  // paints is 3.
  EXPECT_EQ(scaled.at(60, 60), (RGB{0, 0, 255}));
  EXPECT_EQ(scaled.at(48, 48), (RGB{255, 0, 0}));
  Canvas wider(100, 100);
  // A wider region repaints (4) and the identical frame after it reuses, which leaves paints at 4.
  EXPECT_TRUE(frame(wider, Transform::scale(2), {5.5, 5.5, 45, 40.25}, "b"));
  EXPECT_FALSE(frame(wider, Transform::scale(2), {5.5, 5.5, 45, 40.25}, "b"));
  EXPECT_EQ(paints, 4);

  // Rotated: painted straight onto the scene every time.
  Canvas rotated(100, 100);
  // x' = -y + 100, y' = x; under this rotation draw paints every time, taking paints from 4 to 6.
  Transform quarter{0, 1, -1, 0, 100, 0};
  EXPECT_TRUE(frame(rotated, quarter, region, "b"));
  EXPECT_TRUE(frame(rotated, quarter, region, "b"));
  EXPECT_EQ(paints, 6);

  // A copy starts empty, and invalidate forgets.
  LayerCache copy = cache;
  Canvas again(100, 100);
  {
    Scene s(again.cr, Transform::identity());
    EXPECT_TRUE(copy.draw(s, region, "b", paint));
    EXPECT_FALSE(copy.draw(s, region, "b", paint));
    copy.invalidate();
    EXPECT_TRUE(copy.draw(s, region, "b", paint));
  }
}

TEST(Theme, PaletteHelpersBehave) {
  Theme t = theme::dark();
  // A 0.10 mix toward black keeps 90% of each channel, rounded: 0x20 32 gives 28.8 as 0x1d, 0x40
  // 64 gives 57.6 as 0x3a, 0x60 96 gives 86.4 as 0x56.
  EXPECT_EQ(Color::mix(Color::hex(0x204060), Color::black(), 0.10), Color::hex(0x1d3a56));
  EXPECT_EQ(Color::hex(0x102030).with_alpha(60).a, 60);
  // Readable ink on both kinds of fill.
  EXPECT_EQ(t.colors.on_surface(t.colors.surface), t.colors.text);
  // Ink for a white fill must differ from the theme's text colour used on its own surface.
  EXPECT_NE(t.colors.on_surface(Color::white()), t.colors.text);
  EXPECT_GT(surface::edge_on(t.colors.surface).luminance(), t.colors.surface.luminance());
  auto o = surface::edge_outline({0, 0, 10, 10}, 50);
  // The outline is inset half a pixel so a 1 px stroke lands on whole pixels, and radius 50 is
  // clamped to at most 4.5, half of the 9 px inset side.
  EXPECT_EQ(o.rect, (Rect{0.5, 0.5, 9.5, 9.5}));
  EXPECT_LE(o.radius, 4.5);
  chrome::Shell shell = chrome::shell(t);
  EXPECT_NE(shell.panel_ground, shell.panel_border);
}

}  // namespace
