// One workspace frame (1280x800, the query view beside the sidebar) whose schema tree shows a
// 1000-table schema expanded, against the same frame with an empty tree: only the rows that
// fit on screen may cost, so the ratio of the median frame times stays near 1 (target <= 1.5).
// Frames of both workspaces alternate in one loop so that both see the same machine. A second
// benchmark scrolls the tree on every frame, so that every frame paints its rows anew (no
// target: it shows what a frame costs when the tree's kept image cannot be reused).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/db_client_app.h"
#include "vesk_ui/app.h"
#include "vesk_ui/event.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

Catalog big_catalog(int tables) {
  Catalog catalog;
  CatalogSchema schema{"main", {}};
  for (int t = 0; t < tables; ++t) {
    TableStructure table;
    table.name = "table_" + std::to_string(t);
    table.row_count = t * 37;
    for (int c = 0; c < 8; ++c) {
      ColumnInfo column;
      column.name = "column_" + std::to_string(c);
      column.data_type = c % 2 ? "TEXT" : "INTEGER";
      column.type_class = classify_type(column.data_type);
      table.columns.push_back(std::move(column));
    }
    schema.tables.push_back(std::move(table));
  }
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

std::unique_ptr<DbClientApp> workspace(Catalog catalog) {
  auto session = std::make_unique<Session>();
  session->sync_connections({sample_profile()});
  session->install_catalog(std::move(catalog));
  return std::make_unique<DbClientApp>(std::move(session), true);
}

struct Painter {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  vesk_ui::TextRenderer text;
  vesk_ui::Theme theme = vesk_ui::theme::dark();
  ~Painter() { cairo_surface_destroy(surface); }

  double frame_ms(DbClientApp& app) {
    auto start = Clock::now();
    app.layout_for({0, 0, 1280, 800}, start);
    cairo_t* cr = cairo_create(surface);
    {
      vesk_ui::Scene scene(cr, vesk_ui::Transform::identity());
      vesk_ui::DrawContext ctx{scene, text, theme, scene.current_transform(), 1.0, start};
      app.draw(ctx);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// state.range(0) tables; 1000 is the target's case, 25 (about one screenful) shows what the
// rows on screen cost by themselves.
void BM_FrameTreeAgainstEmptyTree(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  auto empty = workspace({});
  auto big = workspace(big_catalog(tables));
  Painter painter;
  painter.frame_ms(*empty);  // warm the text cache for both
  painter.frame_ms(*big);
  std::vector<double> baseline, loaded;
  for (auto _ : state) {
    baseline.push_back(painter.frame_ms(*empty));
    loaded.push_back(painter.frame_ms(*big));
  }
  if (big->schema_tree().rows().size() != static_cast<std::size_t>(tables) + 1)
    state.SkipWithError("the tree is not expanded");
  state.counters["empty_tree_ms"] = median(baseline);
  state.counters["tree_ms"] = median(loaded);
  state.counters["ratio"] = median(baseline) > 0 ? median(loaded) / median(baseline) : 0;
}
BENCHMARK(BM_FrameTreeAgainstEmptyTree)->Arg(1000)->Arg(25)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_FrameScrollingTreeAgainstEmptyTree(benchmark::State& state) {
  auto empty = workspace({});
  auto big = workspace(big_catalog(1000));
  vesk_ui::App platform{"so.vesk.db-client.bench", vesk_ui::LocalState{}};
  Painter painter;
  painter.frame_ms(*empty);
  painter.frame_ms(*big);
  const vesk_ui::Point over_tree{100, 500};
  std::vector<double> baseline, loaded;
  double lines = -1;
  std::size_t scrolled_frames = 0;
  for (auto _ : state) {
    big->handle_event(vesk_ui::Event::wheel(over_tree, 0, lines, vesk_ui::WheelUnit::Lines), platform);
    lines = -lines;
    if (big->schema_tree().scroll_offset() != 0) ++scrolled_frames;
    baseline.push_back(painter.frame_ms(*empty));
    loaded.push_back(painter.frame_ms(*big));
  }
  if (scrolled_frames != baseline.size() / 2) state.SkipWithError("the wheel did not scroll the tree");
  state.counters["empty_tree_ms"] = median(baseline);
  state.counters["tree_ms"] = median(loaded);
  state.counters["ratio"] = median(baseline) > 0 ? median(loaded) / median(baseline) : 0;
}
BENCHMARK(BM_FrameScrollingTreeAgainstEmptyTree)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
