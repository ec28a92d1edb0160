// Opening a workspace with a long history, replaying every log against loading this device's
// snapshot. Two histories with the same kind of current document: 1,000,000 operations from 200
// process starts, and 250,000 from 50. The snapshot must make the open at least 5x faster, and
// its open time must follow the current document rather than the history.
//
// Each process start is a fresh actor (as every start was before actors were reused, the worst
// case for the number of logs): it clears the editor, types a query of about 4,000 characters
// one keystroke per change with a correction every eleventh key, and renames connections and
// saves queries for the rest of its 5,000 operations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "vesk_doc/document.h"
#include "vesk_doc/log_format.h"
#include "vesk_doc/persist.h"

using namespace vesk_doc;
namespace fs = std::filesystem;

namespace {

constexpr int ops_per_start = 5000;

struct Workspace {
  fs::path dir;
  fs::path state;
  std::uint64_t ops = 0;
  std::size_t state_bytes = 0;
};

Workspace build(int starts) {
  char tmpl[] = "/tmp/vesk-doc-open-bench-XXXXXX";
  Workspace w;
  w.dir = fs::path(::mkdtemp(tmpl)) / "workspace";
  w.state = w.dir.parent_path() / "state";
  fs::create_directories(w.dir);
  std::mt19937_64 rng(7);
  Document doc;
  ObjId editor = *doc.put_object(ROOT, "editor", ObjType::Map);
  ObjId text = *doc.put_object(editor, "sql", ObjType::Text);
  ObjId conns = *doc.put_object(ROOT, "connections", ObjType::List);
  ObjId queries = *doc.put_object(ROOT, "saved_queries", ObjType::List);
  for (int i = 0; i < 20; ++i) {
    ObjId rec = *doc.insert_object(conns, doc.length(conns), ObjType::Map);
    (void)doc.put(rec, "name", std::string("connection ") + std::to_string(i));
  }
  doc.commit();
  static const char* words[] = {"SELECT ", "a.id", ", ", "b.name ", "FROM ", "orders a ", "JOIN ", "customers b ",
                                "ON ", "a.customer_id = b.id ", "WHERE ", "a.total > 100 ", "\n"};
  for (int start = 0; start < starts; ++start) {
    (void)doc.set_actor(ActorId::random());
    // Clear the editor in one edit, then type.
    (void)doc.splice_text(text, 0, doc.length(text), "");
    doc.commit();
    std::uint64_t used = 1;
    std::string pending;
    int keys = 0;
    while (used < 4400) {
      if (pending.empty()) pending = words[rng() % std::size(words)];
      if (++keys % 11 == 0 && doc.length(text) > 0) {
        (void)doc.splice_text(text, doc.length(text) - 1, 1, "");
      } else {
        (void)doc.splice_text(text, doc.length(text), 0, pending.substr(0, 1));
        pending.erase(0, 1);
      }
      doc.commit();
      ++used;
    }
    for (; used < ops_per_start; used += 2) {
      ObjId rec = *doc.get_object(conns, rng() % doc.length(conns), ObjType::Map);
      (void)doc.put(rec, "name", std::string("renamed ") + std::to_string(rng() % 1000));
      if (rng() % 20 == 0 && doc.length(queries) < 40) {
        ObjId q = *doc.insert_object(queries, doc.length(queries), ObjType::Map);
        (void)doc.put(q, "sql", std::string("SELECT 1"));
      } else {
        (void)doc.put(rec, "port", std::int64_t(rng() % 65536));
      }
      doc.commit();
    }
  }
  // One log per actor, as each process would have written it.
  std::map<ActorId, std::string> logs;
  std::string payload;
  for (const auto& c : doc.changes()) {
    auto& out = logs[c.actor];
    if (out.empty()) out = log::file_header();
    payload.clear();
    encode_change(c, payload);
    log::append_record(out, payload);
    w.ops = std::max(w.ops, c.start_op + c.width() - 1);
  }
  for (const auto& [actor, bytes] : logs)
    std::ofstream(w.dir / (actor.hex() + ".log"), std::ios::binary) << bytes;
  // This device's snapshot.
  OpenOptions options;
  options.state_dir = w.state;
  auto store = *persist::open(w.dir, options);
  if (!store->compact()) std::abort();
  for (const auto& e : fs::recursive_directory_iterator(w.state))
    if (e.path().extension() == ".snapshot") w.state_bytes = fs::file_size(e.path());
  return w;
}

struct Built {
  std::map<int, Workspace> workspaces;
  ~Built() {
    if (std::getenv("DOC_OPEN_BENCH_KEEP")) return;
    for (const auto& [starts, w] : workspaces) fs::remove_all(w.dir.parent_path());
  }
};

const Workspace& workspace(int starts) {
  static Built all;
  auto& built = all.workspaces;
  auto it = built.find(starts);
  if (it == built.end()) it = built.emplace(starts, build(starts)).first;
  return it->second;
}

void open(benchmark::State& state, bool snapshot) {
  const int starts = static_cast<int>(state.range(0));
  const Workspace& w = workspace(starts);
  OpenOptions options;
  options.state_dir = w.state;
  options.device_state = snapshot;
  std::size_t text = 0;
  for (auto _ : state) {
    auto store = *persist::open(w.dir, options);
    if (store->load_report().snapshot != snapshot) state.SkipWithError("snapshot use differs");
    auto editor = store->doc().get_object(ROOT, "editor", ObjType::Map);
    text = store->doc().length(*store->doc().get_object(*editor, "sql", ObjType::Text));
    benchmark::DoNotOptimize(store);
  }
  state.counters["history_ops"] = static_cast<double>(w.ops);
  state.counters["editor_bytes"] = static_cast<double>(text);
  state.counters["snapshot_bytes"] = static_cast<double>(w.state_bytes);
}

void BM_OpenByReplay(benchmark::State& s) { open(s, false); }
void BM_OpenFromSnapshot(benchmark::State& s) { open(s, true); }
BENCHMARK(BM_OpenByReplay)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenFromSnapshot)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
