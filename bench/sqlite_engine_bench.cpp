// The SQLite engine against the library used directly: the cost of the result model, stopping
// early at the row limit, and the catalogue load.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engines/connect.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;

// The static initializer runs once per process. It wipes and recreates a directory named after the
// process id, and every call returns that same path.
fs::path bench_dir() {
  static fs::path dir = [] {
    auto d = fs::temp_directory_path() / fmt::format("dbc-sqlite-bench-{}", ::getpid());
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Runs SQL through sqlite3_exec. On failure it copies the library's message, or "?" when none was
// given, frees it, and throws it as runtime_error.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// Builds a file once per process and returns its path.
std::string make_file(const std::string& name, const std::function<void(sqlite3*)>& fill) {
  // An existing file is returned untouched, so fill runs at most once per name in this process.
  // Filling inside one transaction commits all inserts together.
  auto path = (bench_dir() / name).string();
  if (fs::exists(path)) return path;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db, "BEGIN");
  fill(db);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return path;
}

// 1000 rows over integer, real, text and blob columns. Column f is NULL on every fifth row: row 10
// gets NULL, row 11 gets 11.
std::string mixed_table_file() {
  return make_file("mixed.db", [](sqlite3* db) {
    exec(db,
         "CREATE TABLE mixed (id INTEGER PRIMARY KEY, a INTEGER, b REAL, c TEXT, d TEXT, e BLOB, f INTEGER, "
         "g REAL, h TEXT, i INTEGER)");
    exec(db,
         "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1000) "
         "INSERT INTO mixed SELECT n, n * 7, n / 3.0, 'name ' || n, printf('%.*c', 40, 'q'), randomblob(16), "
         "CASE WHEN n % 5 = 0 THEN NULL ELSE n END, n * 1.5, 'tag' || (n % 13), -n FROM s");
  });
}

// The row count is part of the file name, so each argument gets its own file, such as
// series2000.db or series1000000.db.
std::string series_file(int rows) {
  return make_file(fmt::format("series{}.db", rows), [rows](sqlite3* db) {
    exec(db, "CREATE TABLE big (id INTEGER PRIMARY KEY, label TEXT, amount REAL)");
    exec(db, fmt::format("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < {}) "
                         "INSERT INTO big SELECT n, 'row ' || n, n * 0.5 FROM s",
                         rows));
  });
}

// Table t0 has only id and name. Each t1 to t499 references the table before it, has an index on
// parent and holds two rows, which gives the catalogue load foreign keys, indexes and counts to
// read.
std::string many_tables_file() {
  return make_file("tables500.db", [](sqlite3* db) {
    exec(db, "CREATE TABLE t0 (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    for (int i = 1; i < 500; ++i) {
      exec(db, fmt::format("CREATE TABLE t{0} (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t{1}(id), "
                           "name TEXT NOT NULL, price NUMERIC(10,2) DEFAULT 0, created DATETIME, flag BOOLEAN)",
                           i, i - 1));
      exec(db, fmt::format("CREATE INDEX t{0}_parent ON t{0}(parent)", i));
      exec(db, fmt::format("INSERT INTO t{0} (id, name) VALUES (1, 'a'), (2, 'b')", i));
    }
  });
}

// Opens through the engine's connect with an empty password and throws the connect error on
// failure.
std::unique_ptr<EngineConnection> open_file(const std::string& path) {
  ConnectionProfile profile;
  profile.engine = EngineKind::SQLite;
  profile.file_path = path;
  auto c = connect(profile, "");
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

// Each iteration builds the engine's full result for all 1000 rows of ten columns.
void BM_RunStatement_Mixed1000(benchmark::State& state) {
  auto c = open_file(mixed_table_file());
  for (auto _ : state) {
    auto r = run_statement(*c, "SELECT * FROM mixed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunStatement_Mixed1000)->Unit(benchmark::kMicrosecond);

// The baseline: the same rows read straight from the library into ordinary values.
void BM_RawStep_Mixed1000(benchmark::State& state) {
  sqlite3* db = nullptr;
  // NOMUTEX drops the library's per-connection locking; this handle is only used by this thread.
  sqlite3_open_v2(mixed_table_file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    // Prepared inside the loop, so preparation is timed just as it is for run_statement.
    sqlite3_prepare_v2(db, "SELECT * FROM mixed", -1, &stmt, nullptr);
    int cols = sqlite3_column_count(stmt);
    std::size_t total = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < cols; ++i) {
        // Dispatches on each value's runtime storage class; NULL falls to default and adds
        // nothing.
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER: total += static_cast<std::size_t>(sqlite3_column_int64(stmt, i)); break;
          case SQLITE_FLOAT: total += static_cast<std::size_t>(sqlite3_column_double(stmt, i)); break;
          case SQLITE_TEXT: {
            // Copies the text into a std::string, with its length from sqlite3_column_bytes, to
            // match the cost of holding ordinary values.
            std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            total += text.size();
            benchmark::DoNotOptimize(text);
            break;
          }
          case SQLITE_BLOB: total += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)); break;
          default: break;
        }
      }
    }
    sqlite3_finalize(stmt);
    // The running total is passed to DoNotOptimize so the reads cannot be optimized away.
    benchmark::DoNotOptimize(total);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_RawStep_Mixed1000)->Unit(benchmark::kMicrosecond);

void BM_SelectAll(benchmark::State& state) {
  // Each argument opens the series file built for that row count.
  auto c = open_file(series_file(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto r = run_statement(*c, "SELECT * FROM big");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SelectAll)->Arg(2000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_LoadCatalog_500Tables(benchmark::State& state) {
  auto c = open_file(many_tables_file());
  for (auto _ : state) {
    // Each iteration loads the whole catalogue of the 500-table file.
    auto catalog = load_catalog(*c);
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_LoadCatalog_500Tables)->Unit(benchmark::kMillisecond);

// The baseline: the same statements run one after another, values read and dropped.
void BM_RawCatalogStatements_500Tables(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(many_tables_file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Prepares the SQL, hands each result row to on_row, then finalizes.
  auto run = [&](const std::string& sql, auto&& on_row) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) on_row(stmt);
    sqlite3_finalize(stmt);
  };
  for (auto _ : state) {
    std::vector<std::pair<std::string, bool>> relations;
    // Lists user tables and views, skipping the internal sqlite_ names. type DESC puts views
    // before tables, since "view" sorts after "table".
    run("SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
        "ORDER BY type DESC, name",
        [&](sqlite3_stmt* s) {
          relations.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                 std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) == "view");
        });
    std::size_t seen = 0;
    for (auto& [name, is_view] : relations) {
      auto quoted = quote_identifier(name, '"');
      auto count_row = [&](sqlite3_stmt*) { ++seen; };
      run("PRAGMA table_info(" + quoted + ")", count_row);
      run("PRAGMA foreign_key_list(" + quoted + ")", count_row);
      std::vector<std::string> indexes;
      run("PRAGMA index_list(" + quoted + ")",
          [&](sqlite3_stmt* s) { indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))); });
      // Indexes whose names start with sqlite_autoindex are left out of the index_info reads.
      for (auto& index : indexes)
        if (!index.starts_with("sqlite_autoindex")) run("PRAGMA index_info(" + quote_identifier(index, '"') + ")", count_row);
      // Views get no row count; only tables are counted.
      if (!is_view) run("SELECT COUNT(*) FROM " + quoted, count_row);
    }
    benchmark::DoNotOptimize(seen);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_RawCatalogStatements_500Tables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace db_client

// BENCHMARK_MAIN supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
