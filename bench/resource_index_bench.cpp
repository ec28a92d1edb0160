// The document refresh's catalogue step on a connection whose catalogue holds 1000 tables of 10
// columns (11,000 resources and search records). It runs before every frame, so the common case,
// nothing changed, must cost well under a millisecond. Baselines in the same run: a refresh whose
// fingerprint changed but whose search records did not (an edit of the editor text: resources
// are rebuilt but the catalogue part and the index are kept), one that also refills the index
// (a connection renamed), and one that builds everything again (the catalogue changed).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "actions/apply.h"
#include "doc/workspace_doc.h"
#include "resources/resource_index.h"
#include "session/session.h"
#include "testing/scripted_engine.h"

namespace {

using namespace db_client;

struct Fixture {
  std::unique_ptr<Session> session;
  vesk_doc::Document doc;
  ResourceIndexState state;
  Uuid connection_id;

  Fixture() : session(std::make_unique<Session>(testing::scripted_connector(testing::wide_catalog(1000, 10)))) {
    ConnectionProfile p = new_profile("Warehouse", EngineKind::SQLite);
    p.file_path = "/data/warehouse.db";
    connection_id = p.id;
    (void)apply_action(add_connection_action(p), doc);
    doc.commit();
    session->sync_connections(read_connections(doc));
    session->set_active(0);
    session->connect_active();
    session->wait_worker();
  }
  std::string editor;

  // The catalogue step alone; the refresh's earlier steps (connection records, editor text)
  // are done by each benchmark when its document changes.
  std::expected<void, std::string> refresh() { return rebuild_resource_index(state, *session, &doc, editor, true); }
};

void BM_RefreshUnchanged(benchmark::State& state) {
  Fixture f;
  if (!f.refresh()) state.SkipWithError("first build failed");
  for (auto _ : state) benchmark::DoNotOptimize(f.refresh());
  state.counters["resources"] = static_cast<double>(f.state.resource_count());
  state.counters["builds"] = static_cast<double>(f.state.builds());
}

void BM_RefreshRebuildResources(benchmark::State& state) {
  Fixture f;
  if (!f.refresh()) state.SkipWithError("first build failed");
  std::size_t i = 0;
  for (auto _ : state) {
    (void)set_editor_text(f.doc, "SELECT " + std::to_string(++i));
    f.editor = read_editor_text(f.doc);
    benchmark::DoNotOptimize(f.refresh());
  }
  state.counters["builds"] = static_cast<double>(f.state.builds());
  state.counters["refills"] = static_cast<double>(f.state.index_refills());
}

void BM_RefreshRebuildAndReindex(benchmark::State& state) {
  Fixture f;
  if (!f.refresh()) state.SkipWithError("first build failed");
  std::size_t i = 0;
  for (auto _ : state) {
    (void)apply_action(rename_connection_action(f.connection_id, "Warehouse " + std::to_string(++i)), f.doc);
    f.doc.commit();
    f.session->sync_connections(read_connections(f.doc));
    benchmark::DoNotOptimize(f.refresh());
  }
  state.counters["builds"] = static_cast<double>(f.state.builds());
  state.counters["refills"] = static_cast<double>(f.state.index_refills());
}

// Everything built again: the open connection's catalogue changed (one column type differs
// each time), so the database part, every record and the index are rebuilt.
void BM_RefreshFullRebuild(benchmark::State& state) {
  Fixture f;
  if (!f.refresh()) state.SkipWithError("first build failed");
  Catalog a = testing::wide_catalog(1000, 10), b = a;
  b.schemas[0].tables[0].columns[0].data_type = "bigint";
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.session->install_catalog(++i % 2 ? b : a);
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.refresh());
  }
  state.counters["refills"] = static_cast<double>(f.state.index_refills());
}

BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshRebuildResources)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshRebuildAndReindex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshFullRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
