// Shared document store: typing cost against text length, workspace load, replica merge.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vesk_doc/document.h"
#include "vesk_doc/persist.h"

using namespace vesk_doc;

namespace {

// One keystroke = one character spliced in and sealed as its own change. The text is rebuilt
// every 2000 keystrokes so that its length stays near the size being measured.
void typing(benchmark::State& state, bool at_end) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string base;
  for (std::size_t i = 0; i < size; ++i) base += static_cast<char>('a' + i % 26);
  auto fresh = [&] {
    Document doc;
    ObjId text = *doc.put_object(ROOT, "sql", ObjType::Text);
    (void)doc.splice_text(text, 0, 0, base);
    doc.commit();
    return std::pair{std::move(doc), text};
  };
  auto [doc, text] = fresh();
  int n = 0;
  for (auto _ : state) {
    if (++n == 2000) {
      state.PauseTiming();
      std::tie(doc, text) = fresh();
      n = 0;
      state.ResumeTiming();
    }
    std::size_t pos = at_end ? doc.length(text) : doc.length(text) / 2;
    benchmark::DoNotOptimize(doc.splice_text(text, pos, 0, "x"));
    doc.commit();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_TypeAtEnd(benchmark::State& s) { typing(s, true); }
void BM_TypeInMiddle(benchmark::State& s) { typing(s, false); }
BENCHMARK(BM_TypeAtEnd)->Arg(1 << 10)->Arg(100 << 10);
BENCHMARK(BM_TypeInMiddle)->Arg(1 << 10)->Arg(100 << 10);

// The whole keystroke as the window makes it: one character into 100 KB of editor text, sealed
// as its own change and appended to this device's log (encoded, read back, written). The
// baseline is the bare append of a record of the same size to a file.
void BM_TypeAndFlushToLog(benchmark::State& state) {
  char tmpl[] = "/tmp/vesk-doc-type-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  OpenOptions options;
  options.device_state = false;
  auto store = *persist::open(dir, options);
  Document& doc = store->doc();
  ObjId text = *doc.put_object(ROOT, "sql", ObjType::Text);
  std::string base;
  for (std::size_t i = 0; i < (100u << 10); ++i) base += static_cast<char>('a' + i % 26);
  (void)doc.splice_text(text, 0, 0, base);
  (void)store->sync();
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.splice_text(text, doc.length(text) / 2, 0, "x"));
    if (!store->flush()) state.SkipWithError("flush failed");
  }
  state.SetItemsProcessed(state.iterations());
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TypeAndFlushToLog);

void BM_BaselineAppendRecord(benchmark::State& state) {
  char tmpl[] = "/tmp/vesk-doc-type-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  int fd = ::open((dir / "raw").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string record(40, 'r');
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, record.data(), record.size()));
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BaselineAppendRecord);

// A workspace of 100,000 operations over 20 logs: 20 sessions each typing 4,500 characters one
// keystroke per change and adding 50 records of 10 fields.
const std::filesystem::path& workspace() {
  static std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/vesk-doc-bench-XXXXXX";
    std::filesystem::path d = ::mkdtemp(tmpl);
    OpenOptions fresh_actor_per_start;
    fresh_actor_per_start.device_state = false;
    for (int session = 0; session < 20; ++session) {
      auto store = *persist::open(d, fresh_actor_per_start);
      Document& doc = store->doc();
      auto editor = doc.get_object(ROOT, "editor", ObjType::Map);
      if (!editor) editor = *doc.put_object(ROOT, "editor", ObjType::Map);
      auto sql = doc.get_object(*editor, "sql", ObjType::Text);
      if (!sql) sql = *doc.put_object(*editor, "sql", ObjType::Text);
      auto list = doc.get_object(ROOT, "connections", ObjType::List);
      if (!list) list = *doc.put_object(ROOT, "connections", ObjType::List);
      for (int i = 0; i < 4500; ++i) {
        (void)doc.splice_text(*sql, doc.length(*sql), 0, "x");
        doc.commit();
      }
      for (int r = 0; r < 50; ++r) {
        ObjId rec = *doc.insert_object(*list, doc.length(*list), ObjType::Map);
        for (int f = 0; f < 9; ++f) (void)doc.put(rec, "field" + std::to_string(f), std::string("value"));
        doc.commit();
      }
      (void)store->sync();
    }
    return d;
  }();
  return dir;
}

// Baseline: reading the log files' bytes.
void BM_ReadLogBytes(benchmark::State& state) {
  const auto& dir = workspace();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(f)), {});
      total += data.size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadLogBytes)->Unit(benchmark::kMillisecond);

void BM_OpenWorkspace100kOps(benchmark::State& state) {
  const auto& dir = workspace();
  std::size_t ops = 0;
  OpenOptions replay;
  replay.device_state = false;
  for (auto _ : state) {
    auto store = *persist::open(dir, replay);
    ops = 0;
    for (const auto& c : store->doc().changes()) ops += c.ops.size() ? c.width() : 0;
    benchmark::DoNotOptimize(store);
  }
  state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_OpenWorkspace100kOps)->Unit(benchmark::kMillisecond);

// Two replicas that diverged by 10,000 changes each (typing into one text, putting keys).
std::pair<Document, Document> diverged() {
  Document a, b;
  ObjId text = *a.put_object(ROOT, "sql", ObjType::Text);
  b.merge(a);
  for (int i = 0; i < 10000; ++i) {
    (void)a.splice_text(text, a.length(text), 0, "a");
    a.commit();
    if (i % 2) {
      (void)b.splice_text(text, b.length(text), 0, "b");
    } else {
      (void)b.put(ROOT, "k" + std::to_string(i % 100), std::int64_t{i});
    }
    b.commit();
  }
  return {std::move(a), std::move(b)};
}

// Baseline: only collecting and copying the 10,000 missing changes.
void BM_CollectChanges10k(benchmark::State& state) {
  auto [a, b] = diverged();
  for (auto _ : state) benchmark::DoNotOptimize(b.changes_since(a.heads()));
}
BENCHMARK(BM_CollectChanges10k)->Unit(benchmark::kMillisecond);

void BM_Merge10kEach(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto [a, b] = diverged();
    state.ResumeTiming();
    a.merge(b);
    b.merge(a);
    benchmark::DoNotOptimize(a.heads() == b.heads());
  }
}
BENCHMARK(BM_Merge10kEach)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
