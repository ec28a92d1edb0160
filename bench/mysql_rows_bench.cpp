// Reading 1000 rows of 10 mixed columns: the engine's run_statement against a plain Connector/C
// loop over the same rows, interleaved in one run so that both see the same server and machine.
// Target: engine / raw at most 1.3.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <chrono>
#include <string>

#include "engine/engine.h"
#include "mysql_bench_server.h"

namespace db_client {
namespace {

// Both readers run this one statement, so they fetch identical rows.
constexpr const char* kSelect = "SELECT * FROM mixed";

// Returns an empty string on success, otherwise the first failing statement's error.
std::string setup(EngineConnection& connection) {
  // The recursive CTE yields n = 1 to 1000; every third row has a NULL in maybe, and note varies
  // from 1 to 10 repeats.
  const char* statements[] = {
      "CREATE TABLE mixed (id INT PRIMARY KEY, big BIGINT, name VARCHAR(40), price DECIMAL(10,2), ratio DOUBLE, "
      "born DATE, seen DATETIME(6), note TEXT, data BLOB, maybe INT)",
      "INSERT INTO mixed WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1000) "
      "SELECT n, n * 1000003, CONCAT('name-', n), n / 7, n / 3.0, DATE_ADD('2000-01-01', INTERVAL n DAY), "
      "TIMESTAMP('2024-01-01 10:00:00.123456') + INTERVAL n SECOND, REPEAT('note ', 1 + n % 10), "
      "UNHEX(CONCAT('FF', HEX(n))), IF(n % 3 = 0, NULL, n) FROM s",
  };
  for (const char* sql : statements) {
    auto done = run_statement(connection, sql);
    if (!done) return done.error();
  }
  return {};
}

// The baseline: what any client must do to receive the rows.
std::size_t raw_read(MYSQL* mysql) {
  // mysql_use_result streams rows from the server instead of buffering the whole set first; a NULL
  // field adds 0 bytes, and a failed query returns 0.
  std::size_t bytes = 0;
  if (mysql_query(mysql, kSelect) != 0) return 0;
  MYSQL_RES* result = mysql_use_result(mysql);
  const unsigned int count = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    for (unsigned int i = 0; i < count; ++i) bytes += row[i] != nullptr ? lengths[i] : 0;
  }
  mysql_free_result(result);
  return bytes;
}

void BM_RunStatementAgainstRawLoop(benchmark::State& state) {
  auto server = mysql_bench::server_or_skip(state);
  if (!server) return;
  mysql_bench::ScratchDatabase database(*server);
  if (!database.error().empty()) {
    state.SkipWithError(database.error().c_str());
    return;
  }
  auto connection = connect_mysql(mysql_bench::profile_for(*server, database.name()), server->password);
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  if (auto error = setup(**connection); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // A separate raw Connector/C handle, forced to TCP and utf8mb4, reading the scratch database the
  // engine connection filled.
  MYSQL* raw = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(raw, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(raw, server->host.c_str(), server->user.c_str(), server->password.c_str(),
                         database.name().c_str(), server->port, nullptr, 0) == nullptr) {
    state.SkipWithError(mysql_error(raw));
    mysql_close(raw);
    return;
  }

  using Clock = std::chrono::steady_clock;
  Clock::duration raw_total{}, engine_total{};
  std::size_t rows = 0;
  // Raw and engine reads run back to back in each iteration so both see the same load; their times
  // accumulate separately.
  for (auto _ : state) {
    auto begin = Clock::now();
    benchmark::DoNotOptimize(raw_read(raw));
    auto middle = Clock::now();
    auto result = run_statement(**connection, kSelect);
    auto end = Clock::now();
    // An engine failure stops the loop and the counters below are computed from the iterations
    // before it.
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    // Row count of the last iteration, reported as a check that 1000 rows came back.
    rows = result->rows.size();
    benchmark::DoNotOptimize(result);
    raw_total += middle - begin;
    engine_total += end - middle;
  }
  mysql_close(raw);
  const double raw_ms = std::chrono::duration<double, std::milli>(raw_total).count();
  const double engine_ms = std::chrono::duration<double, std::milli>(engine_total).count();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["raw_ms"] = raw_ms / iterations;
  state.counters["engine_ms"] = engine_ms / iterations;
  // Ratio of the totals, engine over raw, e.g. 13 ms against 10 ms gives 1.3, the target bound; a
  // zero raw total gives 0.
  state.counters["ratio"] = raw_ms > 0 ? engine_ms / raw_ms : 0;
}
// Real time is measured, because most of the work happens in the server and the network.
BENCHMARK(BM_RunStatementAgainstRawLoop)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
}  // namespace db_client

BENCHMARK_MAIN();
