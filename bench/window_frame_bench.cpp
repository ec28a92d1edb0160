// One whole frame of the window as the frame loop paints it (update, layout, draw) onto a
// 1280x800 surface: the demonstration workspace as it opens, and the same window showing a
// 1,000-row result. The baseline, measured in the same run, is the frame's background alone
// (one fill of the whole surface), so a ratio compares the window's own work across runs and
// machines. The window's own numbers are what a change to the window must keep.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace {

using namespace db_client;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Surface {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  ~Surface() { cairo_surface_destroy(surface); }
};

EnvLookup no_env() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

// The frame as the frame loop drives it, onto a fresh context over the same surface.
void frame(DbClientApp& app, vesk_ui::App& platform, Surface& surface, vesk_ui::TextRenderer& text,
           const vesk_ui::Theme& theme) {
  cairo_t* cr = cairo_create(surface.surface);
  {
    vesk_ui::Scene scene(cr, vesk_ui::Transform::identity());
    app.update(platform);
    auto now = std::chrono::steady_clock::now();
    app.layout_for({0, 0, kWidth, kHeight}, now);
    vesk_ui::DrawContext ctx{scene, text, theme, scene.current_transform(), 1.0, now};
    app.draw(ctx);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface.surface);
}

void run_frames(benchmark::State& state, DbClientApp& app) {
  vesk_ui::App platform{"so.vesk.db-client.bench", vesk_ui::LocalState{}};
  Surface surface;
  vesk_ui::TextRenderer text;
  vesk_ui::Theme theme = vesk_ui::theme::dark();
  // Two frames first: the first one takes the metrics and the status text.
  frame(app, platform, surface, text, theme);
  frame(app, platform, surface, text, theme);
  for (auto _ : state) frame(app, platform, surface, text, theme);
}

void BM_Background(benchmark::State& state) {
  Surface surface;
  vesk_ui::Theme theme = vesk_ui::theme::dark();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface.surface);
    {
      vesk_ui::Scene scene(cr, vesk_ui::Transform::identity());
      scene.fill_rect({0, 0, kWidth, kHeight}, theme.colors.background);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface.surface);
  }
}

void BM_DemoWorkspaceFrame(benchmark::State& state) {
  auto app = build_scenario(StartScenario::Default, kWidth, no_env());
  run_frames(state, *app);
}

void BM_ThousandRowResultFrame(benchmark::State& state) {
  auto app = build_scenario(StartScenario::Default, kWidth, no_env());
  app->session().run_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "SELECT i AS id, 'row ' || i AS label, i * 0.5 AS score, date('2024-01-01', '+' || i || ' days') AS day "
      "FROM n");
  app->session().wait_worker();
  if (!app->session().query_result() || app->session().query_result()->rows.size() != 1000) {
    state.SkipWithError("the statement did not give 1,000 rows");
    return;
  }
  run_frames(state, *app);
}

}  // namespace

BENCHMARK(BM_Background)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoWorkspaceFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThousandRowResultFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
