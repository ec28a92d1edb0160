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

namespace {

using namespace db_client;

struct Server {
  std::string host, user, password, database;
  std::uint16_t port = 0;
};
Server g_server;
std::map<std::string, double> g_seconds;  // mean seconds per load, by benchmark

bool read_server() {
  const char* env = std::getenv("DB_CLIENT_TEST_PG");
  if (env == nullptr || *env == '\0') return false;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(env, &error);
  if (options == nullptr) return false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const std::string key = o->keyword;
    if (key == "host") g_server.host = o->val;
    if (key == "port") g_server.port = static_cast<std::uint16_t>(std::atoi(o->val));
    if (key == "user") g_server.user = o->val;
    if (key == "password") g_server.password = o->val;
    if (key == "dbname") g_server.database = o->val;
  }
  PQconninfoFree(options);
  return true;
}

PGconn* open(const std::string& database) {
  const std::string port = std::to_string(g_server.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {g_server.host.c_str(), port.c_str(), g_server.user.c_str(), g_server.password.c_str(),
                          database.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

bool exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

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

// One statement per detail and table, exactly as a per-table lookup sends them.
Catalog per_table_catalog(PGconn* conn) {
  auto query = [&](const char* sql, const std::string& schema, const std::string& table) {
    const char* params[] = {schema.c_str(), table.c_str()};
    return PQexecParams(conn, sql, 2, nullptr, params, nullptr, nullptr, 0);
  };
  Catalog catalog;
  PGresult* rel = PQexec(conn,
                         "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE "
                         "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name");
  for (int i = 0; i < PQntuples(rel); ++i) {
    const std::string schema = PQgetvalue(rel, i, 0), name = PQgetvalue(rel, i, 1);
    TableStructure t;
    t.name = name;
    t.is_view = std::string(PQgetvalue(rel, i, 2)) == "VIEW";
    PGresult* r = query(
        "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage "
        "kcu ON tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = kcu.constraint_schema WHERE "
        "tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = $1 AND tc.table_name = $2",
        schema, name);
    PQclear(r);
    r = query(
        "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE "
        "table_schema = $1 AND table_name = $2 ORDER BY ordinal_position",
        schema, name);
    for (int k = 0; k < PQntuples(r); ++k) {
      t.columns.push_back(ColumnInfo{PQgetvalue(r, k, 0), PQgetvalue(r, k, 1), std::nullopt, false, false,
                                     classify_type(PQgetvalue(r, k, 1))});
    }
    PQclear(r);
    r = query(
        "SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM information_schema.table_constraints tc JOIN "
        "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
        "tc.constraint_schema = kcu.constraint_schema JOIN information_schema.constraint_column_usage ccu ON "
        "ccu.constraint_name = tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema WHERE "
        "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = $1 AND tc.table_name = $2",
        schema, name);
    PQclear(r);
    r = query(
        "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = t.relnamespace "
        "JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_attribute a ON "
        "a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND t.relname = $2 ORDER BY "
        "i.relname, array_position(ix.indkey, a.attnum)",
        schema, name);
    PQclear(r);
    const std::string count = "SELECT COUNT(*) FROM " + quote_identifier(schema, '"') + "." + quote_identifier(name, '"');
    r = PQexec(conn, count.c_str());
    PQclear(r);
    if (catalog.schemas.empty()) catalog.schemas.push_back({schema, {}});
    catalog.schemas.back().tables.push_back(std::move(t));
  }
  PQclear(rel);
  return catalog;
}

void record(benchmark::State& state, const std::string& key, double total_seconds) {
  g_seconds[key] = total_seconds / static_cast<double>(state.iterations());
  state.counters["tables"] = static_cast<double>(state.range(0));
}

std::map<int, std::string> g_databases;

void BM_PerTableStatements(benchmark::State& state) {
  PGconn* c = open(g_databases.at(static_cast<int>(state.range(0))));
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(per_table_catalog(c));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  record(state, "per_table_" + std::to_string(state.range(0)), total);
  PQfinish(c);
}

void BM_EngineCatalog(benchmark::State& state) {
  ConnectionProfile p;
  p.host = g_server.host;
  p.port = g_server.port;
  p.user = g_server.user;
  p.database = g_databases.at(static_cast<int>(state.range(0)));
  auto c = connect_postgres(p, g_server.password);
  if (!c) {
    state.SkipWithError(c.error().c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto catalog = load_catalog(**c);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!catalog || catalog->schemas.at(0).tables.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("catalogue load failed");
      return;
    }
  }
  record(state, "engine_" + std::to_string(state.range(0)), total);
}

BENCHMARK(BM_PerTableStatements)->Arg(300)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCatalog)->Arg(300)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!read_server()) {
    std::fprintf(stderr, "DB_CLIENT_TEST_PG is not set; start scripts/test-servers first\n");
    return 0;
  }
  PGconn* admin = open(g_server.database);
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(admin));
    return 1;
  }
  g_databases[300] = make_database(admin, 300);
  g_databases[1000] = make_database(admin, 1000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [tables, name] : g_databases) exec(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  PQfinish(admin);

  bool met = true;
  if (g_seconds.contains("per_table_300") && g_seconds.contains("engine_300")) {
    const double speedup = g_seconds["per_table_300"] / g_seconds["engine_300"];
    std::printf("catalogue of 300 tables: per-table statements / engine = %.2f (target >= 3)\n", speedup);
    met = met && speedup >= 3;
  }
  if (g_seconds.contains("engine_1000") && g_seconds.contains("engine_300")) {
    const double growth = g_seconds["engine_1000"] / g_seconds["engine_300"];
    std::printf("catalogue load 1000 tables / 300 tables = %.2f (target <= 4)\n", growth);
    met = met && growth <= 4;
  }
  return met ? 0 : 1;
}
