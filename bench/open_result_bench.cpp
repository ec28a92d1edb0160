// A query's result read past its first block on PostgreSQL and MySQL: the time of the second
// block (read_block of 1,000 rows from the result kept open) against the first (the statement
// run and its first 1,000 rows read), over a table of 200,000 rows; and the growth of this
// process's peak memory while every row of a 2,000,000-row result is read block by block and
// dropped, as the companion does. Needs DB_CLIENT_TEST_PG and DB_CLIENT_TEST_MYSQL.
// Targets: second / first block <= 2 on each server; peak memory growth <= 32 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
#include "engine_pg/pg_connection.h"
#include "mysql_bench_server.h"
#include "pg_bench_server.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;

// Measures two things for each server found: how long reading a further block from a kept-open
// result takes compared with running the statement and reading its first block, and how much the
// process's peak resident memory rises while a large result is read to its end. main creates a
// schema or database of its own with the 200,000-row table, fills g_connections and g_tables, runs
// the registered benchmarks, drops what it made, then checks what the benchmarks left in
// g_median_ms and g_growth_mb against the targets. A benchmark for a server with no connection
// skips itself.
std::map<std::string, std::unique_ptr<EngineConnection>> g_connections;
// Fully qualified table name for each server key ("pg", "mysql"), set even when that server's
// connection failed.
std::map<std::string, std::string> g_tables;
// Median milliseconds keyed by server plus "_first" or "_second"; main divides second by first.
std::map<std::string, double> g_median_ms;
// Largest peak-memory growth seen for each server, in megabytes.
std::map<std::string, double> g_growth_mb;

// Takes the samples by value, so sorting leaves the caller's vector alone: {3, 1, 2} gives 2, {4,
// 1, 3, 2} gives (2 + 3) / 2 = 2.5, and no samples give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point begin) { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); }

// The process's high-water mark of resident memory; on Linux ru_maxrss is in kilobytes, so
// dividing by 1024 gives megabytes. Being a peak it never falls, so a later reading minus an
// earlier one is zero when work stays under an earlier peak.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Blocks(benchmark::State& state, const char* server) {
  if (!g_connections.contains(server)) {
    state.SkipWithError("no server");
    return;
  }
  EngineConnection& c = *g_connections.at(server);
  const std::string sql = "SELECT * FROM " + g_tables.at(server);
  std::vector<double> first_ms;
  std::vector<double> second_ms;
  for (auto _ : state) {
    // The first sample covers running the statement and reading its first block, and the result
    // must still be open afterwards for read_block to continue it.
    auto start = Clock::now();
    auto first = run_statement_open(c, sql, RowsPastLimit::Stop);
    first_ms.push_back(ms_since(start));
    if (!first || !first->open) {
      state.SkipWithError(first ? "the result was not kept open" : std::string(first.error()).c_str());
      return;
    }
    // The second sample times only the next block from the same open result; a block shorter than
    // kResultRowLimit rows skips the run, since the 200,000-row table should fill it.
    start = Clock::now();
    auto second = c.read_block(kResultRowLimit);
    second_ms.push_back(ms_since(start));
    if (!second || second->rows.size() != kResultRowLimit) {
      state.SkipWithError(second ? "short second block" : std::string(second.error()).c_str());
      return;
    }
    // Closing the result is kept out of the library's timing and out of both samples, and ends the
    // open result before the next iteration runs its statement.
    state.PauseTiming();
    (void)c.close_result();
    state.ResumeTiming();
  }
  // The medians are stored only when every iteration succeeded, because a skip returns first; main
  // then leaves that server's ratio out.
  g_median_ms[std::string(server) + "_first"] = median(first_ms);
  g_median_ms[std::string(server) + "_second"] = median(second_ms);
  state.counters["first_ms"] = median(first_ms);
  state.counters["second_ms"] = median(second_ms);
}

void BM_EveryRowAtConstantMemory(benchmark::State& state, const char* server) {
  if (!g_connections.contains(server)) {
    state.SkipWithError("no server");
    return;
  }
  EngineConnection& c = *g_connections.at(server);
  // Both fields of the open-result cap are set to the all-ones 64-bit maximum for this
  // measurement.
  c.set_open_result_cap({~0ULL, ~0ULL});
  const std::string sql = std::string(server) == "pg"
                              ? "SELECT g, 'row ' || g FROM generate_series(1, 2000000) g"
                              : "SELECT seq, CONCAT('row ', seq) FROM seq_1_to_2000000";
  for (auto _ : state) {
    // Growth is the peak after the pass minus the peak before it, so only memory this pass pushed
    // above earlier use counts.
    const double before = peak_rss_mb();
    std::uint64_t rows = 0;
    auto first = run_statement_open(c, sql, RowsPastLimit::Stop);
    if (!first) {
      state.SkipWithError(std::string(first.error()).c_str());
      return;
    }
    rows += first->rows.size();
    // Blocks are read until the connection reports the result closed; each block goes out of scope
    // at the end of the loop body, so only the running row count is kept.
    while (c.result_open()) {
      auto block = c.read_block(kResultRowLimit);
      if (!block) {
        state.SkipWithError(std::string(block.error()).c_str());
        return;
      }
      rows += block->rows.size();
    }
    // Growth is recorded only when exactly 2,000,000 rows came back, so a result cut short cannot
    // pass the memory target.
    if (rows != 2000000) {
      state.SkipWithError("not every row was read");
      return;
    }
    g_growth_mb[server] = std::max(g_growth_mb[server], peak_rss_mb() - before);
  }
  state.counters["peak_growth_mb"] = g_growth_mb[server];
}

// Registered before BM_Blocks, and the library runs benchmarks in registration order, so the
// memory pass is not measured against a peak the block timings raised. The 31 block iterations are
// odd in number, so each median is a single sample.
BENCHMARK_CAPTURE(BM_EveryRowAtConstantMemory, pg, "pg")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EveryRowAtConstantMemory, mysql, "mysql")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blocks, pg, "pg")->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blocks, mysql, "mysql")->Iterations(31)->Unit(benchmark::kMillisecond);

bool run(EngineConnection& c, const std::string& sql) {
  auto done = run_statement(c, sql);
  if (!done) std::fprintf(stderr, "%s: %s\n", sql.c_str(), std::string(done.error()).c_str());
  return done.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id in the name keeps concurrent runs on one server from using the same schema or
  // database.
  const std::string schema = "dbc_open_bench_" + std::to_string(getpid());
  bool ready = true;
  // With a server found, any failing step (connection, schema, table, fill or analyse) makes ready
  // false, and && skips the steps after it.
  if (auto pg = test_servers::look_up_server(test_servers::ServerKind::PostgreSQL); pg.target) {
    auto c = connect_postgres(pg_bench::profile_for(*pg.target, pg.target->database), pg.target->password);
    ready = ready && c && run(**c, "CREATE SCHEMA " + schema) &&
            run(**c, "CREATE TABLE " + schema + ".t AS SELECT g AS id, g % 1000 AS a, 'row ' || g AS b FROM "
                                                "generate_series(1, 200000) g") &&
            run(**c, "VACUUM (ANALYZE) " + schema + ".t");
    if (c) g_connections["pg"] = std::move(*c);
    g_tables["pg"] = schema + ".t";
  } else {
    std::fprintf(stderr, "%s\n", pg.problem.c_str());
    ready = ready && !pg.fails;
  }
  if (auto my = test_servers::look_up_server(test_servers::ServerKind::MySQL); my.target) {
    auto c = connect_mysql(mysql_bench::profile_for(*my.target, my.target->database), my.target->password);
    ready = ready && c && run(**c, "CREATE DATABASE " + schema) &&
            run(**c, "CREATE TABLE " + schema + ".t (id INT PRIMARY KEY, a INT, b VARCHAR(40))") &&
            run(**c, "INSERT INTO " + schema + ".t SELECT seq, seq % 1000, CONCAT('row ', seq) FROM seq_1_to_200000");
    if (c) g_connections["mysql"] = std::move(*c);
    g_tables["mysql"] = schema + ".t";
  } else {
    std::fprintf(stderr, "%s\n", my.problem.c_str());
    ready = ready && !my.fails;
  }
  // The benchmarks run only when every found server was set up; what was made is dropped either
  // way, and a failed setup exits with 1 before the targets are checked.
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_connections.contains("pg")) (void)run(*g_connections["pg"], "DROP SCHEMA " + schema + " CASCADE");
  if (g_connections.contains("mysql")) (void)run(*g_connections["mysql"], "DROP DATABASE " + schema);
  if (!ready) return 1;

  bool met = true;
  // A server's targets are checked only for the results its benchmarks stored, so a skipped server
  // does not fail the run.
  for (const char* server : {"pg", "mysql"}) {
    const std::string s = server;
    if (g_median_ms.contains(s + "_first")) {
      const double ratio = g_median_ms[s + "_second"] / g_median_ms[s + "_first"];
      std::printf("%s: second block / first block = %.2f (%.2f ms / %.2f ms; target <= 2)\n", server, ratio,
                  g_median_ms[s + "_second"], g_median_ms[s + "_first"]);
      met = met && ratio <= 2;
    }
    if (g_growth_mb.contains(s)) {
      std::printf("%s: peak memory growth reading 2,000,000 rows = %.1f MB (target <= 32)\n", server, g_growth_mb[s]);
      met = met && g_growth_mb[s] <= 32;
    }
  }
  return met ? 0 : 1;
}
