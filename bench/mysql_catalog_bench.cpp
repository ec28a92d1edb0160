// Connecting and reading the catalogue of a MySQL database of 300 small tables (8 columns, a
// primary key, a foreign key and an index each; a few rows in some): the engine's whole-database
// reading against the table by table one (a prepared statement per detail and a count per table,
// testing/mysql_reference_catalog), and the engine on 1000 such tables, for how the reading grows;
// interleaved in one run so that all see the same server and machine. Connecting alone is
// measured too, for scale.
// Needs DB_CLIENT_TEST_MYSQL (scripts/test-servers).
// Targets: table by table / engine at 300 tables >= 3; engine at 1000 tables / at 300 <= 5. The
// server does information_schema's work table by table, so the reading grows linearly at best
// (3.33 here); the bound leaves room for a loaded machine's noise and catches anything worse.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "engine/engine.h"
#include "engine_mysql/mysql_session.h"
#include "mysql_bench_server.h"
#include "testing/mysql_reference_catalog.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, double> g_ms;  // mean milliseconds per connect and load, by figure

// The tables, one statement each; empty when they are all there.
std::string make_tables(EngineConnection& connection, int tables) {
  for (int i = 0; i < tables; ++i) {
    const std::string sql = fmt::format(
        "CREATE TABLE t{0} (id INT PRIMARY KEY, parent INT, name VARCHAR(40) NOT NULL DEFAULT 'n', qty INT, "
        "price DECIMAL(10,2), at TIMESTAMP NULL, ok BOOL, code VARCHAR(20), KEY by_qty (qty, name), "
        "CONSTRAINT fk{0} FOREIGN KEY (parent) REFERENCES t{1} (id))",
        i, i == 0 ? 0 : i - 1);
    if (auto done = run_statement(connection, sql); !done) return done.error();
    if (i % 50 == 0) {
      auto done = run_statement(connection, fmt::format("INSERT INTO t{} (id, name) VALUES (1, 'x')", i));
      if (!done) return done.error();
    }
  }
  return {};
}

// A scratch database with the tables, or null once the benchmark is marked skipped.
std::unique_ptr<mysql_bench::ScratchDatabase> scratch_with_tables(benchmark::State& state,
                                                                  const mysql_bench::Server& server, int tables,
                                                                  const std::string& suffix) {
  auto database = std::make_unique<mysql_bench::ScratchDatabase>(server, suffix);
  std::string error = database->error();
  if (error.empty()) {
    auto connection = connect_mysql(mysql_bench::profile_for(server, database->name()), server.password);
    error = connection ? make_tables(**connection, tables) : connection.error();
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return database;
}

// One connect and catalogue through the engine; false when either failed.
bool engine_connect_and_load(const ConnectionProfile& profile, const std::string& password, std::size_t tables) {
  auto connection = connect_mysql(profile, password);
  if (!connection) return false;
  auto catalog = load_catalog(**connection);
  return catalog && catalog->schemas.at(0).tables.size() == tables;
}

void BM_ConnectAndCatalogue(benchmark::State& state) {
  auto server = mysql_bench::server_or_skip(state);
  if (!server) return;
  auto small = scratch_with_tables(state, *server, 300, "300");
  if (!small) return;
  auto large = scratch_with_tables(state, *server, 1000, "1000");
  if (!large) return;
  const ConnectionProfile profile = mysql_bench::profile_for(*server, small->name());
  const ConnectionProfile profile_1000 = mysql_bench::profile_for(*server, large->name());
  const MysqlOptions options = mysql_options_from(profile, server->password);

  Clock::duration connect_total{}, per_table_total{}, engine_total{}, engine_1000_total{};
  for (auto _ : state) {
    const auto begin = Clock::now();
    { auto connected = open_mysql(options); }
    const auto connected = Clock::now();
    Expected<Catalog> reference = std::unexpected(std::string("no connection"));
    {  // the connection closes inside the timing, as the engine's does
      auto raw = open_mysql(options);
      if (raw) reference = test_servers::mysql_reference_catalog(raw->get());
    }
    const auto referenced = Clock::now();
    const bool loaded = engine_connect_and_load(profile, server->password, 300);
    const auto engined = Clock::now();
    const bool loaded_1000 = engine_connect_and_load(profile_1000, server->password, 1000);
    const auto end = Clock::now();
    if (!reference || reference->schemas.at(0).tables.size() != 300 || !loaded || !loaded_1000) {
      state.SkipWithError("connect or catalogue failed");
      return;
    }
    connect_total += connected - begin;
    per_table_total += referenced - connected;
    engine_total += engined - referenced;
    engine_1000_total += end - engined;
  }
  const double iterations = static_cast<double>(state.iterations());
  auto mean_ms = [&](Clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() / iterations;
  };
  g_ms["connect"] = mean_ms(connect_total);
  g_ms["per_table_300"] = mean_ms(per_table_total);
  g_ms["engine_300"] = mean_ms(engine_total);
  g_ms["engine_1000"] = mean_ms(engine_1000_total);
  for (const auto& [name, ms] : g_ms) state.counters[name + "_ms"] = ms;
}
BENCHMARK(BM_ConnectAndCatalogue)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace db_client

int main(int argc, char** argv) {
  using db_client::g_ms;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool met = true;
  if (g_ms.contains("per_table_300") && g_ms.contains("engine_300")) {
    const double speedup = g_ms["per_table_300"] / g_ms["engine_300"];
    std::printf("connect alone %.1f ms; connect + catalogue of 300 tables: table by table %.1f ms, engine %.1f ms, "
                "ratio %.2f (target >= 3)\n",
                g_ms["connect"], g_ms["per_table_300"], g_ms["engine_300"], speedup);
    met = met && speedup >= 3;
  }
  if (g_ms.contains("engine_1000") && g_ms.contains("engine_300")) {
    const double growth = g_ms["engine_1000"] / g_ms["engine_300"];
    std::printf("engine connect + catalogue 1000 tables / 300 tables = %.2f (target <= 5)\n", growth);
    met = met && growth <= 5;
  }
  return met ? 0 : 1;
}
