// Copying a selection of 100,000 cells (10,000 rows × 10 columns of numbers, texts and NULLs) as
// tab-separated text, against the CSV export's writer over the same rows as the baseline, measured
// alternately in one run. Targets: the copy ≤ 50 ms, and ratio (copy / CSV writer) ≤ 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "formats/copy_formats.h"
#include "session/csv.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

// Builds ten columns of integers, texts, reals, literals and NULLs, so both writers meet quotes,
// line breaks and NULLs; the tenth column is always NULL.
QueryResult hundred_thousand_cells() {
  QueryResult r;
  r.has_result_set = true;
  for (int c = 0; c < 10; ++c) r.columns.push_back("column_" + std::to_string(c));
  for (int i = 0; i < 10000; ++i) {
    std::vector<CellValue> row;
    row.push_back(CellValue::integer(i));
    row.push_back(CellValue::text("customer " + std::to_string(i)));
    row.push_back(CellValue::real(i * 1.25));
    // Rows whose index is a multiple of seven (0, 7, … 9996, so 1,429 rows) hold NULL here; the
    // rest hold text with double quotes.
    row.push_back(i % 7 == 0 ? CellValue::null() : CellValue::text("note with \"quotes\" " + std::to_string(i)));
    row.push_back(CellValue::literal("2024-01-" + std::to_string(10 + i % 20)));
    row.push_back(CellValue::integer(i * 1000003LL));
    row.push_back(CellValue::text("x@example.com"));
    row.push_back(CellValue::literal(std::to_string(i) + ".50"));
    // Every hundredth row, 100 in all, carries a text with an embedded newline.
    row.push_back(CellValue::text(i % 100 == 0 ? "two\nlines" : "plain"));
    row.push_back(CellValue::null());
    r.rows.push_back(std::move(row));
  }
  return r;
}

// Sorts its own copy, so the caller's samples keep their order; for an even count it takes the
// upper middle, e.g. index 25 of 50.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CopyTsvAgainstCsvWriter(benchmark::State& state) {
  const QueryResult result = hundred_thousand_cells();
  const CopyRange all = CopyRange::whole(result);
  std::vector<double> tsv, csv;
  // Each iteration times the copy and then the CSV writer, so drift in the machine's speed touches
  // both sample sets alike.
  for (auto _ : state) {
    tsv.push_back(time_ms([&] { benchmark::DoNotOptimize(copy_tsv(result, all).data()); }));
    csv.push_back(time_ms([&] { benchmark::DoNotOptimize(csv_document(result).data()); }));
  }
  state.counters["tsv_ms"] = median(tsv);
  state.counters["csv_writer_ms"] = median(csv);
  // Guards against a zero CSV median; e.g. 30 ms against 25 ms gives 1.2.
  state.counters["ratio"] = median(csv) > 0 ? median(tsv) / median(csv) : 0;
}
BENCHMARK(BM_CopyTsvAgainstCsvWriter)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
