// Completion at the cursor against a catalogue of 10,000 tables (20 columns each), for the places
// a person types most: a relation after FROM, a column through an alias, a column after WHERE.
// Baseline: the same calls against a catalogue of 10 tables, alternated in one run, so the ratio
// shows what the catalogue's size costs. Target: ≤ 5 ms per call (complete_ms) at 10,000 tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "completion/completion.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

Catalog catalogue_of(int tables) {
  Catalog c;
  c.schemas.push_back({"public", {}});
  for (int t = 0; t < tables; ++t) {
    TableStructure table;
    table.name = (t % 3 == 0 ? "orders_" : t % 3 == 1 ? "customers_" : "t_") + std::to_string(t);
    for (int k = 0; k < 20; ++k) table.columns.push_back({"column_" + std::to_string(k), "integer"});
    c.schemas.front().tables.push_back(std::move(table));
  }
  return c;
}

struct Typed {
  std::string text;
  std::size_t cursor;
};

const std::vector<Typed>& typed() {
  static const std::vector<Typed> cases = [] {
    std::vector<Typed> v;
    const auto add = [&](std::string text) {
      const std::size_t at = text.find('|');
      text.erase(at, 1);
      v.push_back({std::move(text), at});
    };
    add("SELECT * FROM o|");
    add("SELECT * FROM |");
    add("SELECT o.col| FROM orders_3 o JOIN customers_4 c ON c.column_1 = o.column_1");
    add("SELECT o.column_1 FROM orders_3 o WHERE colu|");
    add("SELECT 1;\nSELECT a, b, c FROM customers_7 x WHERE x.| AND x.column_2 > 10 ORDER BY 1;\nSELECT 3;");
    return v;
  }();
  return cases;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

double call_ms(const CompletionCatalogue& catalogue, const Typed& t, std::size_t& items) {
  const auto start = Clock::now();
  auto result = complete(t.text, t.cursor, catalogue);
  items += result.items.size();
  benchmark::DoNotOptimize(result.items.data());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CompleteBigCatalogueAgainstSmall(benchmark::State& state) {
  const CompletionCatalogue big(catalogue_of(10000), SqlDialect::PostgreSQL);
  const CompletionCatalogue small(catalogue_of(10), SqlDialect::PostgreSQL);
  std::vector<double> big_ms, small_ms;
  std::size_t items = 0;
  for (auto _ : state) {
    for (const auto& t : typed()) {
      small_ms.push_back(call_ms(small, t, items));
      big_ms.push_back(call_ms(big, t, items));
    }
  }
  if (items == 0) state.SkipWithError("no completion offered anything");
  state.counters["complete_ms"] = median(big_ms);
  state.counters["p99_ms"] = percentile(big_ms, 0.99);
  state.counters["small_catalogue_ms"] = median(small_ms);
  state.counters["ratio"] = median(small_ms) > 0 ? median(big_ms) / median(small_ms) : 0;
}
BENCHMARK(BM_CompleteBigCatalogueAgainstSmall)->Iterations(200)->Unit(benchmark::kMillisecond);

// Preparing the index once when the catalogue arrives.
void BM_IndexTenThousandTables(benchmark::State& state) {
  const Catalog catalog = catalogue_of(10000);
  for (auto _ : state) {
    CompletionCatalogue index(catalog, SqlDialect::PostgreSQL);
    benchmark::DoNotOptimize(index.relations().data());
  }
}
BENCHMARK(BM_IndexTenThousandTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
