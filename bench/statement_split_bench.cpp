// Cutting a script into statements (what the editor does to find the statement under the cursor
// and what a script run starts with): a 1,000-statement script of small INSERTs and a 1 MB text,
// against a plain scan of the same bytes for semicolons as the baseline, alternated in one run;
// and a keystroke in a 10 MB text with the statements kept across edits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/statement_split.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

std::string script_of(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "INSERT INTO events (id, name, note) VALUES (" + std::to_string(i) + ", 'event " + std::to_string(i) +
            "', 'a; b -- not a comment'); -- row " + std::to_string(i) + "\n";
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SplitAgainstSemicolonScan(benchmark::State& state) {
  const std::string text = script_of(static_cast<std::size_t>(state.range(0)));
  std::vector<double> split_ms, scan_ms;
  std::size_t statements = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    statements = split_statements(text, SqlDialect::PostgreSQL).size();
    split_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), ';'));
    scan_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["split_ms"] = median(split_ms);
  state.counters["scan_ms"] = median(scan_ms);
  state.counters["ratio"] = median(scan_ms) > 0 ? median(split_ms) / median(scan_ms) : 0;
}
// About 1,000 statements; 1 MB; 10 MB.
BENCHMARK(BM_SplitAgainstSemicolonScan)->Arg(90000)->Arg(1 << 20)->Arg(10 << 20)->Iterations(5)->Unit(benchmark::kMillisecond);

// A keystroke in the middle of a 10 MB text with the statements kept across edits, against cutting
// the whole text again (what the editor would do without the index). Target: the keystroke well
// under a 16 ms frame.
void BM_KeystrokeInTenMegabytesAgainstFullCut(benchmark::State& state) {
  std::string text = script_of(10 << 20);
  StatementIndex index(SqlDialect::PostgreSQL);
  index.reset(text);
  std::vector<double> keystroke_ms, full_ms;
  std::size_t at = text.size() / 2;
  for (auto _ : state) {
    auto start = Clock::now();
    text.insert(at, "x");
    index.update(text, at, 0, 1);
    benchmark::DoNotOptimize(index.at(at));
    keystroke_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++at;
    start = Clock::now();
    benchmark::DoNotOptimize(split_statements(text, SqlDialect::PostgreSQL).size());
    full_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (index.statements() != split_statements(text, SqlDialect::PostgreSQL)) state.SkipWithError("the index drifted");
  state.counters["keystroke_ms"] = median(keystroke_ms);
  state.counters["full_cut_ms"] = median(full_ms);
  state.counters["ratio"] = median(full_ms) > 0 ? median(keystroke_ms) / median(full_ms) : 0;
}
BENCHMARK(BM_KeystrokeInTenMegabytesAgainstFullCut)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
