// The catalogue of a database of 1,000 and of 10,000 tables (ten columns, a primary key, a foreign
// key to the table before and a two-column index each; a row in every fiftieth) on each engine:
// PostgreSQL and MySQL from scripts/test-servers (DB_CLIENT_TEST_PG, DB_CLIENT_TEST_MYSQL; an
// engine whose server is absent is skipped) and a SQLite file. Each load is timed and its peak
// resident memory above what the process held before it is measured.
// Besides, the first step of a load in steps alone: the schemas and relation names, what the tree
// shows first, timed on the same fixtures and reported beside the whole load.
// Targets, per engine: 10,000 tables in at most 2 s; 10,000 tables / 1,000 tables <= 10; peak
// memory of a load of 10,000 tables at most 100 MB above the memory before it; the names of
// 10,000 tables in at most 300 ms.
// Building the fixtures takes minutes on the servers; DBC_BENCH_KEEP_FIXTURES=1 keeps them (and a
// later run reuses them) instead of dropping them at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/catalogue_steps.h"
#include "engine/engine.h"
#include "engine_mysql/mysql_connection.h"
#include "engine_pg/pg_connection.h"
#include "engine_sqlite/sqlite_engine.h"
#include "testing/server_env.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;
using test_servers::ServerKind;

struct Figures {
  double seconds = 0;       // mean per load
  double peak_bytes = 0;    // the largest over the loads
  std::size_t tables = 0;   // relations of the last load
};
std::map<std::string, Figures> g_figures;  // by "engine/tables"
std::map<std::string, Figures> g_names;    // the names step, by "engine/tables"

bool keep_fixtures() { return std::getenv("DBC_BENCH_KEEP_FIXTURES") != nullptr; }

// The process's resident set size, current or peak, in bytes (from /proc/self/status).
double status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtod(line.c_str() + std::string_view(field).size(), nullptr) * 1024;
  }
  return 0;
}

// Resets the peak resident set size to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The statements that make table i, in the engine's dialect.
std::string table_sql(EngineKind kind, int i) {
  const int parent = i == 0 ? 0 : i - 1;
  switch (kind) {
    case EngineKind::PostgreSQL:
      return fmt::format(
          "CREATE TABLE t{0} (id int PRIMARY KEY, parent int REFERENCES t{1} (id), name text NOT NULL, qty int, "
          "price numeric(10,2), at timestamptz DEFAULT now(), ok bool, code varchar(20), note text, extra bigint); "
          "CREATE INDEX t{0}_qty_name ON t{0} (qty, name);",
          i, parent);
    case EngineKind::MySQL:
      return fmt::format(
          "CREATE TABLE t{0} (id INT PRIMARY KEY, parent INT, name VARCHAR(40) NOT NULL DEFAULT 'n', qty INT, "
          "price DECIMAL(10,2), at TIMESTAMP NULL, ok BOOL, code VARCHAR(20), note TEXT, extra BIGINT, "
          "KEY t{0}_qty_name (qty, name), CONSTRAINT fk{0} FOREIGN KEY (parent) REFERENCES t{1} (id))",
          i, parent);
    default:
      return fmt::format(
          "CREATE TABLE t{0} (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t{1} (id), name TEXT NOT NULL, "
          "qty INTEGER, price NUMERIC(10,2), at TEXT DEFAULT CURRENT_TIMESTAMP, ok BOOLEAN, code VARCHAR(20), "
          "note TEXT, extra BIGINT); CREATE INDEX t{0}_qty_name ON t{0} (qty, name);",
          i, parent);
  }
}

std::string row_sql(int i) { return fmt::format("INSERT INTO t{} (id, name) VALUES (1, 'x');", i); }

// Makes the MySQL tables through the engine, one statement each (the engine takes one at a time);
// empty on success.
std::string make_mysql_tables(EngineConnection& c, int tables) {
  for (int i = 0; i < tables; ++i) {
    if (auto r = run_statement(c, table_sql(EngineKind::MySQL, i)); !r) return r.error();
    if (i % 50 != 0) continue;
    if (auto r = run_statement(c, row_sql(i)); !r) return r.error();
  }
  return {};
}

// A database of the given number of tables on each engine: its profile, password and how to drop it.
struct Fixture {
  ConnectionProfile profile;
  std::string password;
  std::function<void()> drop;
};

std::string fixture_name(int tables) { return fmt::format("dbc_catalogue_scale_{}", tables); }

std::optional<Fixture> pg_fixture(const test_servers::ServerTarget& server, int tables, std::string& error) {
  const std::string name = fixture_name(tables);
  auto open = [&](const std::string& database) {
    const std::string port = std::to_string(server.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {server.host.c_str(), port.c_str(), server.user.c_str(), server.password.c_str(),
                            database.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PGconn, decltype(&PQfinish)>(c, &PQfinish);
  };
  auto exec = [&](PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) error = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
  };
  auto admin = open(server.database);
  if (PQstatus(admin.get()) != CONNECTION_OK) {
    error = PQerrorMessage(admin.get());
    return std::nullopt;
  }
  auto existing = open(name);
  bool complete = false;
  if (PQstatus(existing.get()) == CONNECTION_OK) {
    PGresult* r = PQexec(existing.get(), "SELECT count(*) FROM pg_class WHERE relkind = 'r' AND relnamespace = "
                                         "'public'::regnamespace");
    complete = PQresultStatus(r) == PGRES_TUPLES_OK && std::atoi(PQgetvalue(r, 0, 0)) == tables;
    PQclear(r);
  }
  existing.reset();
  if (!complete) {
    exec(admin.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    if (!exec(admin.get(), "CREATE DATABASE " + name)) return std::nullopt;
    auto c = open(name);
    std::string script;
    for (int i = 0; i < tables; ++i) {
      script += table_sql(EngineKind::PostgreSQL, i);
      if (i % 50 == 0) script += row_sql(i);
      if (i % 50 == 49 || i + 1 == tables) {
        if (!exec(c.get(), script)) return std::nullopt;
        script.clear();
      }
    }
    if (!exec(c.get(), "ANALYZE")) return std::nullopt;
  }
  Fixture fixture{test_servers::server_profile(server, ServerKind::PostgreSQL, name), server.password, {}};
  fixture.drop = [server, name, open, exec] {
    auto admin = open(server.database);
    exec(admin.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  };
  return fixture;
}

std::optional<Fixture> mysql_fixture(const test_servers::ServerTarget& server, int tables, std::string& error) {
  const std::string name = fixture_name(tables);
  auto admin = connect_mysql(test_servers::server_profile(server, ServerKind::MySQL, server.database), server.password);
  if (!admin) {
    error = admin.error();
    return std::nullopt;
  }
  auto counted = run_statement(**admin, fmt::format("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                                    "table_schema = '{}'", name));
  const bool complete = counted && !counted->rows.empty() &&
                        counted->rows[0][0] == CellValue::integer(tables);
  if (!complete) {
    (void)run_statement(**admin, "DROP DATABASE IF EXISTS " + name);
    if (auto r = run_statement(**admin, "CREATE DATABASE " + name + " CHARACTER SET utf8mb4"); !r) {
      error = r.error();
      return std::nullopt;
    }
    auto c = connect_mysql(test_servers::server_profile(server, ServerKind::MySQL, name), server.password);
    if (!c) {
      error = c.error();
      return std::nullopt;
    }
    error = make_mysql_tables(**c, tables);
    if (!error.empty()) return std::nullopt;
  }
  Fixture fixture{test_servers::server_profile(server, ServerKind::MySQL, name), server.password, {}};
  fixture.drop = [server, name] {
    auto admin =
        connect_mysql(test_servers::server_profile(server, ServerKind::MySQL, server.database), server.password);
    if (admin) (void)run_statement(**admin, "DROP DATABASE IF EXISTS " + name);
  };
  return fixture;
}

std::optional<Fixture> sqlite_fixture(int tables, std::string& error) {
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("dbc_catalogue_scale_{}.sqlite", tables)).string();
  ConnectionProfile profile;
  profile.engine = EngineKind::SQLite;
  profile.file_path = path;
  auto c = SqliteConnection::open(path);
  if (!c) {
    error = c.error();
    return std::nullopt;
  }
  auto counted = run_statement(**c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  if (!counted || counted->rows.empty() || counted->rows[0][0] != CellValue::integer(tables)) {
    std::string script = "PRAGMA journal_mode = OFF; BEGIN;";
    for (int i = 0; i < tables; ++i) {
      script += table_sql(EngineKind::SQLite, i);
      if (i % 50 == 0) script += row_sql(i);
    }
    script += "COMMIT;";
    c->reset();
    std::filesystem::remove(path);
    auto fresh = SqliteConnection::open(path);
    if (!fresh) {
      error = fresh.error();
      return std::nullopt;
    }
    if (auto r = (*fresh)->exec_script(script); !r) {
      error = r.error();
      return std::nullopt;
    }
  }
  return Fixture{profile, "", [path] { std::filesystem::remove(path); }};
}

Expected<std::unique_ptr<EngineConnection>> connect_to(const Fixture& f) {
  switch (f.profile.engine) {
    case EngineKind::PostgreSQL: return connect_postgres(f.profile, f.password);
    case EngineKind::MySQL: return connect_mysql(f.profile, f.password);
    default: {
      auto c = SqliteConnection::open(f.profile.file_path);
      if (!c) return std::unexpected(c.error());
      return std::unique_ptr<EngineConnection>(std::move(*c));
    }
  }
}

std::map<std::string, Fixture> g_fixtures;  // by "engine/tables", dropped at the end

std::string figures_key(EngineKind kind, int tables) {
  const std::string engine = kind == EngineKind::PostgreSQL ? "pg" : kind == EngineKind::MySQL ? "mysql" : "sqlite";
  return engine + "/" + std::to_string(tables);
}

// A connection to the fixture of the given size, made the first time it is asked for; none (and
// the benchmark skipped) when the server is absent or the fixture cannot be made.
std::unique_ptr<EngineConnection> fixture_connection(benchmark::State& state, EngineKind kind, int tables) {
  const std::string key = figures_key(kind, tables);
  std::string error;
  if (!g_fixtures.contains(key)) {
    std::optional<Fixture> made;
    if (kind == EngineKind::SQLite) {
      made = sqlite_fixture(tables, error);
    } else {
      const auto server_kind = kind == EngineKind::PostgreSQL ? ServerKind::PostgreSQL : ServerKind::MySQL;
      auto found = test_servers::look_up_server(server_kind);
      if (!found.target) {
        state.SkipWithError(found.problem.c_str());
        return nullptr;
      }
      made = kind == EngineKind::PostgreSQL ? pg_fixture(*found.target, tables, error)
                                            : mysql_fixture(*found.target, tables, error);
    }
    if (!made) {
      state.SkipWithError(("fixture: " + error).c_str());
      return nullptr;
    }
    g_fixtures.emplace(key, std::move(*made));
  }
  auto connection = connect_to(g_fixtures.at(key));
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return nullptr;
  }
  return std::move(*connection);
}

void BM_Catalogue(benchmark::State& state, EngineKind kind) {
  const int tables = static_cast<int>(state.range(0));
  const std::string key = figures_key(kind, tables);
  auto connection = fixture_connection(state, kind, tables);
  if (!connection) return;
  Figures figures;
  for (auto _ : state) {
    reset_peak();
    const double before = status_bytes("VmRSS:");
    const auto start = Clock::now();
    auto catalog = load_catalog(*connection);
    figures.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    figures.peak_bytes = std::max(figures.peak_bytes, status_bytes("VmHWM:") - before);
    if (!catalog) {
      state.SkipWithError(catalog.error().c_str());
      return;
    }
    figures.tables = 0;
    for (const auto& s : catalog->schemas) figures.tables += s.tables.size();
  }
  figures.seconds /= static_cast<double>(state.iterations());
  state.counters["tables"] = static_cast<double>(figures.tables);
  state.counters["peak_MB"] = figures.peak_bytes / 1e6;
  g_figures[key] = figures;
}

BENCHMARK_CAPTURE(BM_Catalogue, sqlite, EngineKind::SQLite)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Catalogue, pg, EngineKind::PostgreSQL)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Catalogue, mysql, EngineKind::MySQL)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The names step alone, on the fixtures above.
void BM_CatalogueNames(benchmark::State& state, EngineKind kind) {
  const int tables = static_cast<int>(state.range(0));
  auto connection = fixture_connection(state, kind, tables);
  if (!connection) return;
  Figures figures;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto names = read_catalogue_names(*connection);
    figures.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!names) {
      state.SkipWithError(names.error().c_str());
      return;
    }
    figures.tables = 0;
    for (const auto& s : names->schemas) figures.tables += s.tables.size();
  }
  figures.seconds /= static_cast<double>(state.iterations());
  state.counters["tables"] = static_cast<double>(figures.tables);
  g_names[figures_key(kind, tables)] = figures;
}

BENCHMARK_CAPTURE(BM_CatalogueNames, sqlite, EngineKind::SQLite)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogueNames, pg, EngineKind::PostgreSQL)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogueNames, mysql, EngineKind::MySQL)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace db_client

int main(int argc, char** argv) {
  using db_client::g_figures;
  using db_client::g_names;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!db_client::keep_fixtures()) {
    for (auto& [key, fixture] : db_client::g_fixtures) fixture.drop();
  }
  bool met = true;
  for (const char* engine : {"sqlite", "pg", "mysql"}) {
    const std::string small = std::string(engine) + "/1000", large = std::string(engine) + "/10000";
    if (g_names.contains(large)) {
      const auto& n = g_names[large];
      std::printf("%s: names of 10000 tables in %.3f s (target <= 0.3)", engine, n.seconds);
      if (g_figures.contains(large)) {
        std::printf(", %.1f%% of the whole load's %.3f s", 100 * n.seconds / g_figures[large].seconds,
                    g_figures[large].seconds);
      }
      std::printf("\n");
      met = met && n.seconds <= 0.3 && n.tables == 10000;
    }
    if (!g_figures.contains(large)) continue;
    const auto& l = g_figures[large];
    std::printf("%s: 10000 tables in %.3f s (target <= 2), peak %.1f MB above the memory before (target <= 100)\n",
                engine, l.seconds, l.peak_bytes / 1e6);
    met = met && l.seconds <= 2 && l.peak_bytes <= 100e6 && l.tables == 10000;
    if (g_figures.contains(small)) {
      const double growth = l.seconds / g_figures[small].seconds;
      std::printf("%s: 10000 tables / 1000 tables = %.2f (target <= 10)\n", engine, growth);
      met = met && growth <= 10;
    }
  }
  return met ? 0 : 1;
}
