// A keystroke in the code editor (the edit, the splice into the shared document, and painting
// the visible lines) in a 5,000-line text against the same keystroke in a 50-line text. Both
// editors are driven alternately in one loop so that machine load hits them alike; the
// "ratio" counter is the large editor's median cost over the small one's (target: at most 3).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "vesk_doc/document.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/code_editor.h"

using namespace vesk_ui;

namespace {

using Clock = std::chrono::steady_clock;

std::string sql_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "SELECT name, unit_price FROM tracks WHERE track_id = " + std::to_string(i) + "; -- 'row'\n";
  return s;
}

struct Bench {
  vesk_doc::Document doc;
  CodeEditor editor{"bench", LanguageMode::Sql, 13.5};
  explicit Bench(int lines, bool bound) {
    auto obj = doc.put_object(vesk_doc::ROOT, "editor", vesk_doc::ObjType::Text);
    (void)doc.splice_text(*obj, 0, 0, sql_lines(lines));
    doc.commit();
    if (bound) editor.bind_text(doc, *obj);
    else editor.set_text(sql_lines(lines));
    editor.set_rect({0, 0, 900, 600});
    editor.set_wrap_width(900);
    editor.set_focused(true);
    // The caret in the middle of the text, scrolled into view.
    std::size_t mid = editor.text().size() / 2;
    editor.set_caret(editor.text().rfind('\n', mid) + 1);
    editor.scroll_to(0);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void run(benchmark::State& state, bool bound) {
  App app("bench.editor", LocalState());
  Bench small(50, bound), large(5000, bound);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 900, 600);
  cairo_t* cr = cairo_create(surface);
  TextRenderer text;
  Theme theme = theme::dark();
  Scene scene(cr, Transform::identity());
  auto keystroke = [&](Bench& b, int i) {
    Event e = i % 2 == 0 ? Event::text_input("x") : Event::key_down(Key::Backspace);
    auto t0 = Clock::now();
    b.editor.handle_event(e, app);
    DrawContext ctx{scene, text, theme, scene.current_transform(), 1.0, Clock::now()};
    b.editor.draw_embedded(ctx);
    cairo_surface_flush(surface);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  // Warm both: the first paint lays out the visible lines and fills the caches.
  for (int i = 0; i < 4; ++i) {
    keystroke(small, i);
    keystroke(large, i);
  }
  std::vector<double> ts, tl;
  int i = 0;
  for (auto _ : state) {
    ts.push_back(keystroke(small, i));
    tl.push_back(keystroke(large, i));
    ++i;
  }
  double ms = median(ts), ml = median(tl);
  state.counters["small_us"] = ms;
  state.counters["large_us"] = ml;
  state.counters["ratio"] = ms > 0 ? ml / ms : 0;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_KeystrokeBoundToDocument(benchmark::State& state) { run(state, true); }
void BM_KeystrokeLocalText(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_KeystrokeBoundToDocument)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeLocalText)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
