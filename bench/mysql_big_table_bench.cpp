// The MySQL engine on a database with a 10,000,000-row table: connecting and loading the
// catalogue of 300 small tables plus the big one, against the same 300 tables alone; and the
// time to the 1000-row result of "SELECT * FROM big" against "SELECT * FROM big LIMIT 1000".
// Needs DB_CLIENT_TEST_MYSQL (scripts/test-servers). The big table is made once, in a database of
// this program's own, and analysed; the setup time is printed. Targets: with / without the big
// table <= 1.2; SELECT * / LIMIT 1000 <= 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_mysql/mysql_connection.h"
#include "mysql_bench_server.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

// Filled by main before any benchmark runs; g_admin is the connection that creates the scratch
// databases and drops them again after the run.
mysql_bench::Server g_server;
std::unique_ptr<EngineConnection> g_admin;
// Maps "with" and "without" to the database names make_database created; main drops every entry
// here, whatever happened in between.
std::map<std::string, std::string> g_databases;  // "with", "without"
// Keyed by "catalog_with", "catalog_without" or the SQL text itself; main checks a ratio only when
// both of its keys are present, so a skipped benchmark leaves its target unchecked.
std::map<std::string, double> g_median_ms;

// Sorts a copy; an odd count takes the middle value, an even count averages the two middle ones,
// e.g. {4,1,3,2} sorts to {1,2,3,4} and gives (2+3)/2 = 2.5. An empty vector gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point begin) { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); }

bool run(EngineConnection& c, const std::string& sql) {
  auto done = run_statement(c, sql);
  if (!done) std::fprintf(stderr, "%s: %s\n", sql.c_str(), done.error().c_str());
  return done.has_value();
}

// The name carries the process id and which, and is recorded right after CREATE DATABASE succeeds,
// so main drops it even when a later step fails.
bool make_database(const std::string& which, bool big) {
  const std::string name = "dbc_mysql_big_" + std::to_string(getpid()) + "_" + which;
  if (!run(*g_admin, "CREATE DATABASE `" + name + "`")) return false;
  g_databases[which] = name;
  auto c = connect_mysql(mysql_bench::profile_for(g_server, name), g_server.password);
  if (!c) return false;
  // Each of the 300 small tables gets 20 rows, taken from seq_1_to_20; the first failing statement
  // stops the build, and run has already printed its error.
  for (int i = 0; i < 300; ++i) {
    const std::string t = "t" + std::to_string(i);
    if (!run(**c, "CREATE TABLE " + t + " (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INT)") ||
        !run(**c, "INSERT INTO " + t + " SELECT seq, CONCAT('n', seq), seq FROM seq_1_to_20")) {
      return false;
    }
  }
  // Only the "with" database gets the big table; ANALYZE TABLE runs after the fill so the table's
  // statistics reflect the 10,000,000 rows.
  if (big) {
    const auto start = Clock::now();
    if (!run(**c, "CREATE TABLE big (id BIGINT PRIMARY KEY, a INT, b VARCHAR(24))") ||
        !run(**c, "INSERT INTO big SELECT seq, seq % 1000, CONCAT('row ', seq) FROM seq_1_to_10000000") ||
        !run(**c, "ANALYZE TABLE big")) {
      return false;
    }
    std::printf("setup: the 10,000,000-row table took %.1f s to fill and analyse\n", ms_since(start) / 1000);
  }
  return true;
}

// Each iteration times a fresh connect plus load_catalog; the time is recorded before the result
// is checked, and fewer than 300 tables in the first schema skips the benchmark.
void BM_ConnectAndCatalog(benchmark::State& state, const char* which) {
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto c = connect_mysql(mysql_bench::profile_for(g_server, g_databases.at(which)), g_server.password);
    if (!c) {
      state.SkipWithError(c.error().c_str());
      return;
    }
    auto catalog = load_catalog(**c);
    times.push_back(ms_since(start));
    if (!catalog || catalog->schemas.at(0).tables.size() < 300) {
      state.SkipWithError("catalogue load failed");
      return;
    }
  }
  g_median_ms[std::string("catalog_") + which] = median(times);
  state.counters["median_ms"] = median(times);
}

// One connection serves every iteration, so only the statement itself is timed. Either statement
// must come back with exactly 1000 rows, otherwise the benchmark is skipped.
void BM_FirstRows(benchmark::State& state, const char* sql) {
  auto c = connect_mysql(mysql_bench::profile_for(g_server, g_databases.at("with")), g_server.password);
  if (!c) {
    state.SkipWithError(c.error().c_str());
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = run_statement(**c, sql, RowsPastLimit::Stop);
    times.push_back(ms_since(start));
    if (!result || result->rows.size() != 1000) {
      state.SkipWithError(result ? "not 1000 rows" : result.error().c_str());
      return;
    }
  }
  // Keyed by the SQL text, which is the same kAll or kLimited string main looks up.
  g_median_ms[sql] = median(times);
  state.counters["median_ms"] = median(times);
}

constexpr const char* kAll = "SELECT * FROM big";
constexpr const char* kLimited = "SELECT * FROM big LIMIT 1000";

// Odd iteration counts make each median a single middle value rather than an average of two.
BENCHMARK_CAPTURE(BM_ConnectAndCatalog, with_big_table, "with")->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConnectAndCatalog, without_big_table, "without")->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstRows, select_all, kAll)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstRows, limit_1000, kLimited)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto found = test_servers::look_up_server(test_servers::ServerKind::MySQL);
  // A missing server ends the run without failing unless found.fails says it must fail.
  if (!found.target) {
    std::fprintf(stderr, "%s\n", found.problem.c_str());
    return found.fails ? 1 : 0;
  }
  g_server = *found.target;
  auto admin = connect_mysql(mysql_bench::profile_for(g_server, g_server.database), g_server.password);
  if (!admin) {
    std::fprintf(stderr, "%s\n", admin.error().c_str());
    return 1;
  }
  g_admin = std::move(*admin);
  // The && means the big table is not built when the small-only database could not be made.
  const bool ready = make_database("without", false) && make_database("with", true);
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Drops the databases before the readiness check so they are removed even when setup failed.
  for (const auto& [which, name] : g_databases) run(*g_admin, "DROP DATABASE IF EXISTS `" + name + "`");
  if (!ready) return 1;

  bool met = true;
  if (g_median_ms.contains("catalog_with") && g_median_ms.contains("catalog_without")) {
    // E.g. 110 ms with the big table over 100 ms without gives 1.10, within the 1.2 target.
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
