// Statement cost of the PostgreSQL engine: 1000 rows of 10 columns through run_statement against
// a raw libpq binary fetch of the same rows, and the latency of cancelling pg_sleep. Needs
// DB_CLIENT_TEST_PG (scripts/test-servers).
// Targets: run_statement / raw fetch <= 1.5; median cancel latency <= 100 ms.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine_pg/pg_connection.h"
#include "pg_bench_server.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

// main creates a database with a 1000-row table of ten column types, runs three benchmarks and
// checks what they left in g_results: mean seconds per fetch for the raw libpq baseline and for
// run_statement, and the median cancel latency. The raw baseline opens its own libpq session and
// each engine benchmark its own engine connection, so no two benchmarks share a session. A skipped
// benchmark leaves its key unset, and main then leaves that check out.
pg_bench::Server g_server;
std::string g_database;
// Keys "raw" and "engine" hold mean seconds per iteration, and "cancel_median_ms" holds a median
// in milliseconds.
std::map<std::string, double> g_results;

constexpr const char* kRowsSql = "SELECT * FROM wide";

PGconn* open(const std::string& database) { return pg_bench::open(g_server, database); }
bool exec(PGconn* c, const std::string& sql) { return pg_bench::exec(c, sql); }

// Opens an engine connection to the benchmark database, ending the process with 1 if it cannot.
std::unique_ptr<EngineConnection> engine_connection() {
  auto c = connect_postgres(pg_bench::profile_for(g_server, g_database), g_server.password);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    std::exit(1);
  }
  return std::move(*c);
}

// The baseline: the same rows fetched in binary with one libpq call, every value touched.
void BM_RawLibpqFetch(benchmark::State& state) {
  PGconn* c = open(g_database);
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The last argument asks libpq for binary results; the whole result arrives in this one call.
    PGresult* r = PQexecParams(c, kRowsSql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    std::size_t bytes = 0;
    for (int row = 0; row < PQntuples(r); ++row) {
      for (int col = 0; col < PQnfields(r); ++col) {
        // Adding each value's length and its first byte makes every non-null value be read, and
        // DoNotOptimize keeps the sum from being discarded.
        if (!PQgetisnull(r, row, col)) bytes += static_cast<std::size_t>(PQgetlength(r, row, col)) + PQgetvalue(r, row, col)[0];
      }
    }
    benchmark::DoNotOptimize(bytes);
    PQclear(r);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Mean per iteration, the same measure as the engine's below.
  g_results["raw"] = total / static_cast<double>(state.iterations());
  PQfinish(c);
}

void BM_RunStatement(benchmark::State& state) {
  auto c = engine_connection();
  run_statement(*c, kRowsSql);  // the first run looks the column types up once per connection
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = run_statement(*c, kRowsSql);
    total += std::chrono::duration<double>(Clock::now() - start).count();
    // Every sample must return all 1000 rows, or the benchmark skips and stores no engine mean.
    if (!result || result->rows.size() != 1000) {
      state.SkipWithError(result ? "wrong row count" : result.error().c_str());
      return;
    }
  }
  g_results["engine"] = total / static_cast<double>(state.iterations());
}

void BM_CancelSleep(benchmark::State& state) {
  auto c = engine_connection();
  std::vector<double> latencies;
  for (auto _ : state) {
    // The cancel target is taken before the worker starts, so this thread can fire it while
    // run_statement blocks the worker.
    auto target = c->cancel_target();
    Clock::time_point finished;
    std::thread worker([&] {
      benchmark::DoNotOptimize(run_statement(*c, "SELECT pg_sleep(30)"));
      finished = Clock::now();
    });
    // Waiting 100 ms lets the 30-second pg_sleep start before the cancel is fired; latency runs
    // from the fire to the worker's return.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto fired = Clock::now();
    target->fire();
    // join makes the worker's write to finished visible here before it is read.
    worker.join();
    c->retire_cancel_target();
    const double ms = std::chrono::duration<double, std::milli>(finished - fired).count();
    latencies.push_back(ms);
    // With UseManualTime the library reports this latency, in seconds, as the iteration time
    // instead of the wall time, which includes the 100 ms wait.
    state.SetIterationTime(ms / 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  // Of the 15 sorted samples, index 7 is the median.
  g_results["cancel_median_ms"] = latencies[latencies.size() / 2];
  state.counters["median_ms"] = g_results["cancel_median_ms"];
}

BENCHMARK(BM_RawLibpqFetch)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RunStatement)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CancelSleep)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto admin = pg_bench::set_up(g_server);
  if (!admin) return admin.error();
  g_database = "dbc_pg_bench_rows_" + std::to_string(getpid());
  if (!exec(*admin, "CREATE DATABASE " + g_database)) return 1;
  PGconn* setup = open(g_database);
  // Ten columns, a to k, with g left out because it names the series.
  const bool ready = exec(setup,
                          "CREATE TABLE wide AS SELECT g::int4 AS a, (g * 1000003)::int8 AS b, g / 7.0::float8 AS c, "
                          "md5(g::text) AS d, (g * 3.14159)::numeric(12, 5) AS e, "
                          "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS f, g % 2 = 0 AS h, "
                          "md5(g::text)::uuid AS i, jsonb_build_object('id', g, 'name', 'n' || g, 'tags', "
                          "jsonb_build_array('a', 'b')) AS j, ARRAY[g, g + 1, g + 2]::int4[] AS k "
                          "FROM generate_series(1, 1000) g");
  PQfinish(setup);
  // The benchmarks run only if the table was made; the database is dropped either way, then a
  // failed setup exits with 1.
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  exec(*admin, "DROP DATABASE IF EXISTS " + g_database + " WITH (FORCE)");
  PQfinish(*admin);
  if (!ready) return 1;

  bool met = true;
  if (g_results.contains("raw") && g_results.contains("engine")) {
    const double ratio = g_results["engine"] / g_results["raw"];
    std::printf("1000 rows x 10 columns: run_statement / raw libpq fetch = %.2f (target <= 1.5)\n", ratio);
    met = met && ratio <= 1.5;
  }
  if (g_results.contains("cancel_median_ms")) {
    std::printf("cancel latency of pg_sleep: median %.1f ms (target <= 100)\n", g_results["cancel_median_ms"]);
    met = met && g_results["cancel_median_ms"] <= 100;
  }
  return met ? 0 : 1;
}
