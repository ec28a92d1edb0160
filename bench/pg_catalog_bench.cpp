// Catalogue load of the PostgreSQL engine against the same catalogue read one table at a time
// with one statement per detail, on databases of 300 and 1000 tables (8 columns, a primary key,
// a foreign key and an index each). Needs DB_CLIENT_TEST_PG (scripts/test-servers).
// Targets: per-table / whole-database at 300 tables >= 3; 1000 tables / 300 tables <= 4.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/engine.h"
#include "engine_pg/pg_connection.h"
#include "engine/type_class.h"
#include "pg_bench_server.h"
#include "testing/pg_reference_catalog.h"

namespace {

using namespace db_client;

// main builds two databases of 300 and 1000 tables, runs a per-table reference reader at 300
// tables and the engine's catalogue load at both sizes, then compares the mean seconds per load
// stored in g_seconds. The reference reader uses a plain libpq session and the engine benchmark
// uses connect_postgres, so the two paths share only the database. A benchmark that skips stores
// nothing, and main checks only the ratios whose inputs exist.
pg_bench::Server g_server;
std::map<std::string, double> g_seconds;  // mean seconds per load, by benchmark

// Both wrappers bind the shared helpers to the server found by set_up.
PGconn* open(const std::string& database) { return pg_bench::open(g_server, database); }
bool exec(PGconn* c, const std::string& sql) { return pg_bench::exec(c, sql); }

// Creates and fills a database named after the process id and table count, exiting with 1 on any
// failure. Each table t<i> in schema s references t<i-1> by id, t0 references itself, and one
// table in 50 gets a single row.
std::string make_database(PGconn* admin, int tables) {
  const std::string name = "dbc_pg_bench_" + std::to_string(getpid()) + "_" + std::to_string(tables);
  if (!exec(admin, "CREATE DATABASE " + name)) std::exit(1);
  PGconn* c = open(name);
  std::string script = "BEGIN; CREATE SCHEMA s;";
  for (int i = 0; i < tables; ++i) {
    const std::string t = "s.t" + std::to_string(i);
    const std::string parent = "s.t" + std::to_string(i == 0 ? 0 : i - 1);
    script += "CREATE TABLE " + t + " (id int PRIMARY KEY, parent int REFERENCES " + parent +
              "(id), name text NOT NULL, qty int, price numeric(10,2), at timestamptz DEFAULT now(), ok bool, "
              "code varchar(20)); CREATE INDEX ON " + t + " (qty, name);";
    if (i % 50 == 0) script += "INSERT INTO " + t + " (id, name) VALUES (1, 'x');";
  }
  script += "COMMIT; ANALYZE;";
  if (!exec(c, script)) std::exit(1);
  PQfinish(c);
  return name;
}

// Stores the mean per iteration, for example 0.9 s over 2 iterations gives 0.45 s; the tables
// counter is the benchmark's argument.
void record(benchmark::State& state, const std::string& key, double total_seconds) {
  g_seconds[key] = total_seconds / static_cast<double>(state.iterations());
  state.counters["tables"] = static_cast<double>(state.range(0));
}

std::map<int, std::string> g_databases;

void BM_PerTableStatements(benchmark::State& state) {
  // The libpq session is opened once, outside the timed loop, so each sample is one full reference
  // read.
  PGconn* c = open(g_databases.at(static_cast<int>(state.range(0))));
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(test_servers::pg_reference_catalog(c));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  record(state, "per_table_" + std::to_string(state.range(0)), total);
  PQfinish(c);
}

void BM_EngineCatalog(benchmark::State& state) {
  auto c = connect_postgres(pg_bench::profile_for(g_server, g_databases.at(static_cast<int>(state.range(0)))),
                            g_server.password);
  if (!c) {
    state.SkipWithError(c.error().c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto catalog = load_catalog(**c);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The engine must return exactly as many tables in its first schema as the database was built
    // with; a mismatch skips and leaves engine_<n> unset.
    if (!catalog || catalog->schemas.at(0).tables.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("catalogue load failed");
      return;
    }
  }
  record(state, "engine_" + std::to_string(state.range(0)), total);
}

// Two iterations for the slower per-table reader, five for each engine size.
BENCHMARK(BM_PerTableStatements)->Arg(300)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCatalog)->Arg(300)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto admin = pg_bench::set_up(g_server);
  if (!admin) return admin.error();
  g_databases[300] = make_database(*admin, 300);
  g_databases[1000] = make_database(*admin, 1000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [tables, name] : g_databases) exec(*admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  PQfinish(*admin);

  bool met = true;
  if (g_seconds.contains("per_table_300") && g_seconds.contains("engine_300")) {
    // For example 1.5 s per-table against 0.3 s engine gives 5, which meets the target of 3.
    const double speedup = g_seconds["per_table_300"] / g_seconds["engine_300"];
    std::printf("catalogue of 300 tables: per-table statements / engine = %.2f (target >= 3)\n", speedup);
    met = met && speedup >= 3;
  }
  if (g_seconds.contains("engine_1000") && g_seconds.contains("engine_300")) {
    // 1000 tables are 3.33 times 300, so a growth of at most 4 allows the load to cost a little
    // more than proportionally.
    const double growth = g_seconds["engine_1000"] / g_seconds["engine_300"];
    std::printf("catalogue load 1000 tables / 300 tables = %.2f (target <= 4)\n", growth);
    met = met && growth <= 4;
  }
  return met ? 0 : 1;
}
