// Painting a 1280x800 frame of 2,000 rounded rectangles and 2,000 short texts: the median frame
// time is the budget the workspace paints in. The baseline is the same frame's plain rectangles
// (no rounding, no text), measured in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace {

using namespace vesk_ui;

struct Frame {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  ~Frame() { cairo_surface_destroy(surface); }
};

std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (int i = 0; i < 2000; ++i) out.push_back("cell " + std::to_string(i % 400));
  return out;
}

Rect cell(int i) {
  double x = (i % 40) * 32.0, y = (i / 40) * 16.0;
  return {x + 1, y + 1, x + 31, y + 15};
}

void BM_FramePlainRects(benchmark::State& state) {
  Frame f;
  Theme theme = theme::dark();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(f.surface);
    {
      Scene s(cr, Transform::identity());
      s.fill_rect({0, 0, 1280, 800}, theme.colors.background);
      for (int i = 0; i < 2000; ++i) s.fill_rect(cell(i), theme.colors.surface);
    }
    cairo_destroy(cr);
    cairo_surface_flush(f.surface);
  }
}

void BM_FrameRoundedRectsAndTexts(benchmark::State& state) {
  Frame f;
  Theme theme = theme::dark();
  TextRenderer text;
  auto all = labels();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(f.surface);
    {
      Scene s(cr, Transform::identity());
      s.fill_rect({0, 0, 1280, 800}, theme.colors.background);
      for (int i = 0; i < 2000; ++i) s.fill_rounded_rect(cell(i), 4, theme.colors.surface);
      for (int i = 0; i < 2000; ++i) {
        Rect r = cell(i);
        text.draw_text(s, all[i], theme.colors.text, {r.x0 + 2, r.y0}, 9);
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(f.surface);
  }
}

BENCHMARK(BM_FramePlainRects)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameRoundedRectsAndTexts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
