// The catalogue of one SQLite database: its tables and views with their columns, foreign keys,
// indexes and row counts, read through the connection's own handle on the worker thread.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>

#include "engine/engine.h"

namespace db_client {

// Owns a prepared statement of the connection's handle (finalized when it goes).
struct SqliteStatement {
  sqlite3_stmt* stmt = nullptr;
  SqliteStatement() = default;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement() { sqlite3_finalize(stmt); }
};

// What the read needs of its connection: the handle, whether the work's cancel ticket was fired,
// and the deadline that the connection's progress handler watches while a row count runs.
struct SqliteCatalogContext {
  sqlite3* db = nullptr;
  std::function<bool()> cancelled;
  std::optional<ResultBuilder::Clock::time_point>* count_deadline = nullptr;
};

Expected<Catalog> read_sqlite_catalog(const SqliteCatalogContext& context);

}  // namespace db_client
