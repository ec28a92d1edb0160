// Table pages of a big table on PostgreSQL and MySQL: the page in the middle (a keyset step from
// the row before it) and the last page, each against the first page, read the way the Data view
// reads them (read_table_page). The OFFSET read of the middle page is shown beside them for
// comparison, without a target. The table has DBC_PAGE_BENCH_ROWS rows (2,000,000 unless set),
// made once per server in a database of this program's own; the setup time is printed.
// Needs DB_CLIENT_TEST_PG and DB_CLIENT_TEST_MYSQL (scripts/test-servers); a server whose variable
// is not set is skipped. Targets: middle / first <= 1.5 and last / first <= 1.5 on each server.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/table_page.h"
#include "engine_mysql/mysql_connection.h"
#include "engine_pg/pg_connection.h"
#include "mysql_bench_server.h"
#include "pg_bench_server.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

std::int64_t g_rows = 2000000;
std::map<std::string, std::unique_ptr<EngineConnection>> g_connections;  // "pg", "mysql"
std::map<std::string, std::string> g_schemas;
std::map<std::string, double> g_median_ms;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point begin) { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); }

TableStructure big_table() {
  TableStructure t;
  t.name = "big";
  t.columns = {ColumnInfo{"id", "bigint", std::nullopt, true, true, TypeClass::Integer},
               ColumnInfo{"a", "integer", std::nullopt, false, false, TypeClass::Integer},
               ColumnInfo{"b", "text", std::nullopt, false, false, TypeClass::Text}};
  return t;
}

// The first, middle and last pages are read in turn within each iteration, so that a change in
// the machine's load meets all three alike; each has its own median.
void BM_Pages(benchmark::State& state, const char* server) {
  if (!g_connections.contains(server)) {
    state.SkipWithError("no server");
    return;
  }
  EngineConnection& c = *g_connections.at(server);
  const EngineKind kind = std::string(server) == "pg" ? EngineKind::PostgreSQL : EngineKind::MySQL;
  auto query = table_page_query(kind, g_schemas.at(server), big_table(), std::nullopt, "");
  const std::uint64_t size = query->page_size;
  const std::uint64_t middle_page = static_cast<std::uint64_t>(g_rows) / size / 2;
  const PageStep last = PageStep::last(static_cast<std::uint64_t>(g_rows), size);
  struct Read {
    const char* name;
    PageStep step;
    std::int64_t first_id;
    std::vector<double> times;
  };
  std::vector<Read> reads = {
      {"first", PageStep::first(), 1, {}},
      {"middle", PageStep::after(middle_page, {CellValue::integer(static_cast<std::int64_t>(middle_page * size))}),
       static_cast<std::int64_t>(middle_page * size) + 1, {}},
      {"last", last, static_cast<std::int64_t>(last.page * size) + 1, {}},
  };
  for (auto _ : state) {
    for (auto& read : reads) {
      const auto start = Clock::now();
      auto page = read_table_page(c, *query, read.step);
      read.times.push_back(ms_since(start));
      if (!page || page->rows.empty() || page->rows[0][0].as_int() != read.first_id) {
        state.SkipWithError(page ? "the page does not start where it should" : std::string(page.error()).c_str());
        return;
      }
    }
  }
  for (const auto& read : reads) {
    g_median_ms[std::string(server) + "_" + read.name] = median(read.times);
    state.counters[std::string(read.name) + "_ms"] = median(read.times);
  }
}

// For comparison only: the middle page by OFFSET.
void BM_MiddleByOffset(benchmark::State& state, const char* server) {
  if (!g_connections.contains(server)) {
    state.SkipWithError("no server");
    return;
  }
  EngineConnection& c = *g_connections.at(server);
  const EngineKind kind = std::string(server) == "pg" ? EngineKind::PostgreSQL : EngineKind::MySQL;
  auto query = table_page_query(kind, g_schemas.at(server), big_table(), std::nullopt, "");
  const std::uint64_t middle_page = static_cast<std::uint64_t>(g_rows) / query->page_size / 2;
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto page = read_table_page(c, *query, PageStep::number(middle_page));
    times.push_back(ms_since(start));
    if (!page || page->rows.empty()) {
      state.SkipWithError(page ? "no rows" : std::string(page.error()).c_str());
      return;
    }
  }
  g_median_ms[std::string(server) + "_middle_offset"] = median(times);
  state.counters["median_ms"] = median(times);
}

BENCHMARK_CAPTURE(BM_Pages, pg, "pg")->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MiddleByOffset, pg, "pg")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pages, mysql, "mysql")->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MiddleByOffset, mysql, "mysql")->Iterations(5)->Unit(benchmark::kMillisecond);

bool run(EngineConnection& c, const std::string& sql) {
  auto done = run_statement(c, sql);
  if (!done) std::fprintf(stderr, "%s: %s\n", sql.c_str(), std::string(done.error()).c_str());
  return done.has_value();
}

// Returns false when the server is there but the table could not be made.
bool set_up_pg() {
  auto found = test_servers::look_up_server(test_servers::ServerKind::PostgreSQL);
  if (!found.target) {
    std::fprintf(stderr, "%s\n", found.problem.c_str());
    return !found.fails;
  }
  auto c = connect_postgres(pg_bench::profile_for(*found.target, found.target->database), found.target->password);
  if (!c) return false;
  const std::string schema = "dbc_page_bench_" + std::to_string(getpid());
  const auto start = Clock::now();
  if (!run(**c, "CREATE SCHEMA " + schema) ||
      !run(**c, "CREATE TABLE " + schema + ".big (id bigint PRIMARY KEY, a int, b text)") ||
      !run(**c, "INSERT INTO " + schema + ".big SELECT g, g % 1000, 'row ' || g FROM generate_series(1, " +
                    std::to_string(g_rows) + ") g") ||
      // A table at rest, as autovacuum leaves it soon after a bulk load (statistics and the
      // visibility map), not one whose every page still waits for its first reader.
      !run(**c, "VACUUM (ANALYZE) " + schema + ".big")) {
    return false;
  }
  std::printf("setup: PostgreSQL's %lld-row table took %.1f s\n", static_cast<long long>(g_rows), ms_since(start) / 1000);
  g_schemas["pg"] = schema;
  g_connections["pg"] = std::move(*c);
  return true;
}

bool set_up_mysql() {
  auto found = test_servers::look_up_server(test_servers::ServerKind::MySQL);
  if (!found.target) {
    std::fprintf(stderr, "%s\n", found.problem.c_str());
    return !found.fails;
  }
  auto c = connect_mysql(mysql_bench::profile_for(*found.target, found.target->database), found.target->password);
  if (!c) return false;
  const std::string schema = "dbc_page_bench_" + std::to_string(getpid());
  const auto start = Clock::now();
  if (!run(**c, "CREATE DATABASE " + schema) ||
      !run(**c, "CREATE TABLE " + schema + ".big (id BIGINT PRIMARY KEY, a INT, b VARCHAR(40))") ||
      !run(**c, "INSERT INTO " + schema + ".big SELECT seq, seq % 1000, CONCAT('row ', seq) FROM seq_1_to_" +
                    std::to_string(g_rows)) ||
      !run(**c, "ANALYZE TABLE " + schema + ".big")) {
    return false;
  }
  std::printf("setup: MySQL's %lld-row table took %.1f s\n", static_cast<long long>(g_rows), ms_since(start) / 1000);
  g_schemas["mysql"] = schema;
  g_connections["mysql"] = std::move(*c);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const char* rows = std::getenv("DBC_PAGE_BENCH_ROWS")) g_rows = std::max(1000LL, std::atoll(rows));
  const bool ready = set_up_pg() && set_up_mysql();
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_connections.contains("pg")) (void)run(*g_connections["pg"], "DROP SCHEMA " + g_schemas["pg"] + " CASCADE");
  if (g_connections.contains("mysql")) (void)run(*g_connections["mysql"], "DROP DATABASE " + g_schemas["mysql"]);
  if (!ready) return 1;

  bool met = true;
  for (const char* server : {"pg", "mysql"}) {
    const std::string s = server;
    if (!g_median_ms.contains(s + "_first")) continue;
    for (const char* where : {"middle", "last"}) {
      if (!g_median_ms.contains(s + "_" + where)) continue;
      const double ratio = g_median_ms[s + "_" + where] / g_median_ms[s + "_first"];
      std::printf("%s, %lld rows: %s page / first page = %.2f (target <= 1.5)\n", server, static_cast<long long>(g_rows),
                  where, ratio);
      met = met && ratio <= 1.5;
    }
    if (g_median_ms.contains(s + "_middle_offset")) {
      std::printf("%s: the middle page by OFFSET / first page = %.1f (no target)\n", server,
                  g_median_ms[s + "_middle_offset"] / g_median_ms[s + "_first"]);
    }
  }
  return met ? 0 : 1;
}
