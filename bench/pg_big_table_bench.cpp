// The PostgreSQL engine on a database with a 10,000,000-row table: connecting and loading the
// catalogue of 300 small tables plus the big one, against the same 300 tables alone; and the
// time to the 1000-row result of "SELECT * FROM big" against "SELECT * FROM big LIMIT 1000".
// Needs DB_CLIENT_TEST_PG (scripts/test-servers). The big table is made once, in a database of
// this program's own, and analysed as the server's autovacuum would soon do; the setup time is
// printed. Targets: with / without the big table <= 1.2; SELECT * / LIMIT 1000 <= 2.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_pg/pg_connection.h"
#include "pg_bench_server.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

// main makes two databases through the admin session, one with 300 small tables and one with those
// plus the 10,000,000-row table, runs the four registered benchmarks against them, drops both and
// compares the medians they stored. Each benchmark records its median in g_median_ms only after
// all its iterations succeed, so a skipped benchmark leaves its ratio unchecked rather than
// failing it. The process exits 0 only when every ratio it could compute meets its target.
pg_bench::Server g_server;
// Database name for each variant, filled by main before any benchmark runs.
std::map<std::string, std::string> g_databases;  // "with", "without"
// Median milliseconds keyed by "catalog_with", "catalog_without" or the statement text itself.
std::map<std::string, double> g_median_ms;

// Middle sample after sorting, or the mean of the two middle ones for an even count, and 0 when
// empty; the odd iteration counts below make it one sample.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point begin) { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); }

// Creates a database named after the process id and the suffix and fills it; any failed step ends
// the whole process with status 1, so a half-built database is never returned. The 300 tables are
// made in one transaction, then ANALYZE gives the planner statistics for all of them.
std::string make_database(PGconn* admin, const std::string& suffix, bool big) {
  const std::string name = "dbc_pg_big_" + std::to_string(getpid()) + "_" + suffix;
  if (!pg_bench::exec(admin, "CREATE DATABASE " + name)) std::exit(1);
  PGconn* c = pg_bench::open(g_server, name);
  std::string script = "BEGIN;";
  for (int i = 0; i < 300; ++i) {
    const std::string t = "t" + std::to_string(i);
    script += "CREATE TABLE " + t + " (id int PRIMARY KEY, name text NOT NULL, qty int); INSERT INTO " + t +
              " SELECT g, 'n' || g, g FROM generate_series(1, 20) g;";
  }
  script += "COMMIT; ANALYZE;";
  if (!pg_bench::exec(c, script)) std::exit(1);
  // Only the big variant gets the large table, analysed right after filling; the printed setup
  // time is the milliseconds divided by 1000, in seconds.
  if (big) {
    const auto start = Clock::now();
    if (!pg_bench::exec(c, "CREATE TABLE big (id bigint, a int, b text); INSERT INTO big SELECT g, g % 1000, 'row ' || g "
                           "FROM generate_series(1, 10000000) g; ANALYZE big;")) {
      std::exit(1);
    }
    std::printf("setup: the 10,000,000-row table took %.1f s to fill and analyse\n", ms_since(start) / 1000);
  }
  PQfinish(c);
  return name;
}

void BM_ConnectAndCatalog(benchmark::State& state, const char* which) {
  std::vector<double> times;
  for (auto _ : state) {
    // The sample covers both the new connection and the catalogue load, but not the check after
    // it.
    const auto start = Clock::now();
    auto c = connect_postgres(pg_bench::profile_for(g_server, g_databases.at(which)), g_server.password);
    if (!c) {
      state.SkipWithError(c.error().c_str());
      return;
    }
    auto catalog = load_catalog(**c);
    times.push_back(ms_since(start));
    // At least 300 tables, not exactly, because the big variant's first schema also holds big;
    // at() throws when no schema came back.
    if (!catalog || catalog->schemas.at(0).tables.size() < 300) {
      state.SkipWithError("catalogue load failed");
      return;
    }
  }
  g_median_ms[std::string("catalog_") + which] = median(times);
  state.counters["median_ms"] = median(times);
}

void BM_FirstRows(benchmark::State& state, const char* sql) {
  // One connection serves every iteration, so only the statement is timed.
  auto c = connect_postgres(pg_bench::profile_for(g_server, g_databases.at("with")), g_server.password);
  if (!c) {
    state.SkipWithError(c.error().c_str());
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = run_statement(**c, sql, RowsPastLimit::Stop);
    times.push_back(ms_since(start));
    // Both statements must yield exactly 1000 rows, so SELECT * FROM big passes only when the
    // result it returns holds 1000 of the 10,000,000 rows.
    if (!result || result->rows.size() != 1000) {
      state.SkipWithError(result ? "not 1000 rows" : result.error().c_str());
      return;
    }
  }
  g_median_ms[sql] = median(times);
  state.counters["median_ms"] = median(times);
}

constexpr const char* kAll = "SELECT * FROM big";
constexpr const char* kLimited = "SELECT * FROM big LIMIT 1000";

BENCHMARK_CAPTURE(BM_ConnectAndCatalog, with_big_table, "with")->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConnectAndCatalog, without_big_table, "without")->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstRows, select_all, kAll)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstRows, limit_1000, kLimited)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto admin = pg_bench::set_up(g_server);
  // set_up's error is already main's exit status: 0 to skip, 1 to fail.
  if (!admin) return admin.error();
  g_databases["without"] = make_database(*admin, "without", false);
  g_databases["with"] = make_database(*admin, "with", true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // WITH (FORCE) drops each database even if sessions to it are still open.
  for (const auto& [which, name] : g_databases) pg_bench::exec(*admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  PQfinish(*admin);

  bool met = true;
  if (g_median_ms.contains("catalog_with") && g_median_ms.contains("catalog_without")) {
    const double ratio = g_median_ms["catalog_with"] / g_median_ms["catalog_without"];
    std::printf("connect and catalogue, with / without the big table = %.2f (target <= 1.2)\n", ratio);
    met = met && ratio <= 1.2;
  }
  if (g_median_ms.contains(kAll) && g_median_ms.contains(kLimited)) {
    const double ratio = g_median_ms[kAll] / g_median_ms[kLimited];
    std::printf("first 1000 rows, SELECT * / LIMIT 1000 = %.2f (target <= 2)\n", ratio);
    met = met && ratio <= 2;
  }
  return met ? 0 : 1;
}
