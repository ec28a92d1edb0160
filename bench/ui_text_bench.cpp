// Text measuring: the first pass over 500 distinct short texts lays each one out; the second pass
// must come from the cache, at most a tenth of the first pass's time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vesk_ui/text.h"

namespace {

std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (int i = 0; i < 500; ++i) out.push_back("column_" + std::to_string(i) + " · row " + std::to_string(i * 7));
  return out;
}

// Baseline: measuring texts the renderer has never seen.
void BM_MeasureFirstPass(benchmark::State& state) {
  auto all = texts();
  for (auto _ : state) {
    state.PauseTiming();
    vesk_ui::TextRenderer text;
    state.ResumeTiming();
    for (const auto& t : all) benchmark::DoNotOptimize(text.measure(t, 13));
  }
  state.SetItemsProcessed(state.iterations() * 500);
}

// The same texts again: cache hits.
void BM_MeasureSecondPass(benchmark::State& state) {
  auto all = texts();
  vesk_ui::TextRenderer text;
  for (const auto& t : all) text.measure(t, 13);
  for (auto _ : state)
    for (const auto& t : all) benchmark::DoNotOptimize(text.measure(t, 13));
  state.SetItemsProcessed(state.iterations() * 500);
}

BENCHMARK(BM_MeasureFirstPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureSecondPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
