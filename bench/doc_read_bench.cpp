// The per-frame read of the workspace document: every document refresh reads all connection
// records, the saved queries and the editor text. Measured on a workspace of 200 connections,
// 50 saved queries and a 4 KB editor text, against a bare walk over the same values
// (Document::get on every field, nothing built) as the baseline.
#include <benchmark/benchmark.h>

#include "actions/apply.h"
#include "doc/workspace_doc.h"

namespace {

using namespace db_client;

vesk_doc::Document& workspace() {
  static vesk_doc::Document doc = [] {
    vesk_doc::Document d;
    for (int i = 0; i < 200; ++i) {
      auto p = new_profile("Connection " + std::to_string(i), i % 3 == 0 ? EngineKind::MySQL : EngineKind::PostgreSQL);
      p.host = "db" + std::to_string(i) + ".internal.example.com";
      p.database = "analytics";
      p.user = "reporting";
      (void)apply_action(add_connection_action(p), d);
      if (i % 10 == 0) (void)apply_action(remove_connection_action(p.id), d);
    }
    for (int i = 0; i < 50; ++i)
      (void)apply_action(save_query_action("Query " + std::to_string(i), "SELECT * FROM t" + std::to_string(i)), d);
    std::string text;
    while (text.size() < 4096) text += "SELECT id, name, created_at FROM customers WHERE region = 'EU';\n";
    (void)set_editor_text(d, text);
    d.commit();
    return d;
  }();
  return doc;
}

void BM_PerFrameRead(benchmark::State& state) {
  const auto& doc = workspace();
  for (auto _ : state) {
    auto connections = read_connections(doc);
    auto queries = read_saved_queries(doc);
    auto text = read_editor_text(doc);
    benchmark::DoNotOptimize(connections.data());
    benchmark::DoNotOptimize(queries.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["connections"] = static_cast<double>(read_connections(doc).size());
}
BENCHMARK(BM_PerFrameRead)->Unit(benchmark::kMicrosecond);

void BM_ReadConnectionsOnly(benchmark::State& state) {
  const auto& doc = workspace();
  for (auto _ : state) benchmark::DoNotOptimize(read_connections(doc).data());
}
BENCHMARK(BM_ReadConnectionsOnly)->Unit(benchmark::kMicrosecond);

// Baseline: fetch every field value of every record and the text, building nothing.
void BM_BaselineRawWalk(benchmark::State& state) {
  const auto& doc = workspace();
  static const char* const fields[] = {"id", "name", "engine", "host", "port", "database", "user", "file_path",
                                       "removed", "is_sample"};
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const char* key : {"connections", "saved_queries"}) {
      auto list = doc.get_object(vesk_doc::ROOT, key, vesk_doc::ObjType::List);
      if (!list) continue;
      for (std::size_t i = 0; i < doc.length(*list); ++i) {
        auto record = doc.get_object(*list, i, vesk_doc::ObjType::Map);
        if (!record) continue;
        for (const char* f : fields) seen += doc.get(*record, f).has_value();
      }
    }
    auto editor = doc.get_object(vesk_doc::ROOT, "editor", vesk_doc::ObjType::Map);
    auto text = doc.get_object(*editor, "sql", vesk_doc::ObjType::Text);
    std::string copy = doc.text(*text);
    benchmark::DoNotOptimize(seen);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_BaselineRawWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
