// Opening a workspace whose history holds big changes, with no snapshot (a fresh device):
//  - one change of 16 MB of text typed elsewhere (16 insertions of 1 MB, as a paste is cut), the
//    same with 4 MB, and one change holding a 16 MB string value;
//  - 100,000 characters typed one keystroke per change (a long single-line statement).
// Each open is measured against reading and checksumming the same bytes in the same run
// (`vs_read`), and its peak memory (a child process's high-water mark above an idle child's)
// against the change's size (`peak_per_byte`). Targets: the 16 MB change opens in at most 2 s with
// a peak of at most 10 bytes per byte; the 100,000 keystrokes open in at most 0.5 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "vesk_doc/document.h"
#include "vesk_doc/log_format.h"
#include "vesk_doc/persist.h"

using namespace vesk_doc;
namespace fs = std::filesystem;

namespace {

struct Workspace {
  fs::path dir;
  std::uint64_t bytes = 0;  // the logs' size
};

Workspace write_logs(const std::string& tag, Document& doc) {
  char tmpl[] = "/tmp/vesk-doc-big-bench-XXXXXX";
  Workspace w;
  w.dir = fs::path(::mkdtemp(tmpl)) / tag;
  fs::create_directories(w.dir);
  std::map<ActorId, std::string> logs;
  std::string payload;
  for (const auto& c : doc.changes()) {
    auto& out = logs[c.actor];
    if (out.empty()) out = log::file_header();
    payload.clear();
    encode_change(c, payload);
    log::append_record(out, payload);
  }
  for (const auto& [actor, bytes] : logs) {
    std::ofstream(w.dir / (actor.hex() + ".log"), std::ios::binary) << bytes;
    w.bytes += bytes.size();
  }
  return w;
}

Workspace big_text(int megabytes) {
  Document doc;
  ObjId editor = *doc.put_object(ROOT, "editor", ObjType::Map);
  ObjId text = *doc.put_object(editor, "sql", ObjType::Text);
  doc.commit();
  // One change as another writer may send it: insertions of 1 MB, each after the last.
  Change c;
  c.actor = ActorId::random();
  c.seq = 1;
  c.deps = doc.heads();
  std::uint64_t counter = 0;
  for (const auto& h : doc.changes()) counter = std::max(counter, h.start_op + h.width() - 1);
  c.start_op = counter + 1;
  OpId ref;
  std::uint64_t next = c.start_op;
  const std::string chunk(1u << 20, 'x');
  for (int i = 0; i < megabytes; ++i) {
    c.ops.push_back(Op{OpKind::InsertText, text, {}, ref, {}, chunk});
    next += chunk.size();
    ref = {next - 1, c.actor};
  }
  doc.apply_changes(std::vector<Change>{c});
  return write_logs("text" + std::to_string(megabytes), doc);
}

Workspace big_string() {
  Document doc;
  ObjId queries = *doc.put_object(ROOT, "saved_queries", ObjType::List);
  doc.commit();
  ObjId q = *doc.insert_object(queries, 0, ObjType::Map);
  (void)doc.put(q, "sql", std::string(Document::max_string_bytes - 64, 'y'));
  doc.commit();
  return write_logs("string", doc);
}

Workspace typed() {
  Document doc;
  ObjId editor = *doc.put_object(ROOT, "editor", ObjType::Map);
  ObjId text = *doc.put_object(editor, "sql", ObjType::Text);
  doc.commit();
  static const char line[] = "SELECT a.id, b.name FROM orders a JOIN customers b ON a.customer_id = b.id WHERE ";
  for (std::size_t i = 0; i < 100000; ++i) {
    (void)doc.splice_text(text, doc.length(text), 0, std::string(1, line[i % (sizeof line - 1)]));
    doc.commit();
  }
  return write_logs("typed", doc);
}

struct Built {
  std::map<int, Workspace> workspaces;
  ~Built() {
    for (const auto& [which, w] : workspaces) fs::remove_all(w.dir.parent_path());
  }
};

const Workspace& workspace(int which) {
  static Built all;
  auto& built = all.workspaces;
  auto it = built.find(which);
  if (it == built.end())
    it = built.emplace(which, which == 0 ? big_text(16) : which == 1 ? big_string() : which == 2 ? typed() : big_text(4)).first;
  return it->second;
}

OpenOptions fresh_device() {
  OpenOptions o;
  o.device_state = false;
  o.watch = false;
  return o;
}

// The high-water mark of a child that runs `fn`, in bytes.
template <class Fn>
long child_peak(Fn&& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss * 1024;
}

void open_workspace(benchmark::State& state) {
  const Workspace& w = workspace(static_cast<int>(state.range(0)));
  double open_s = 0, read_s = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      auto store = persist::open(w.dir, fresh_device());
      if (!store || !(*store)->problems().empty()) state.SkipWithError("the open failed or reported a problem");
      benchmark::DoNotOptimize(store);
    }
    auto t1 = std::chrono::steady_clock::now();
    std::uint32_t crc = 0;
    for (const auto& e : fs::directory_iterator(w.dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      crc ^= log::crc32({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    benchmark::DoNotOptimize(crc);
    auto t2 = std::chrono::steady_clock::now();
    open_s += std::chrono::duration<double>(t1 - t0).count();
    read_s += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  const long idle = child_peak([] {});
  const long peak = child_peak([&] { auto store = persist::open(w.dir, fresh_device()); benchmark::DoNotOptimize(store); });
  state.counters["open_s"] = open_s / static_cast<double>(n);
  state.counters["vs_read"] = open_s / read_s;
  state.counters["log_bytes"] = static_cast<double>(w.bytes);
  state.counters["peak_per_byte"] = static_cast<double>(peak - idle) / static_cast<double>(w.bytes);
}

BENCHMARK(open_workspace)->ArgName("text16M_string16M_typed100k_text4M")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
