// The catalogue of one SQLite database: its tables and views with their columns, foreign keys,
// indexes and row counts, read through the connection's own handle on the worker thread.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string_view>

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

// The read in two steps, which together give what read_sqlite_catalog gives: the table and view
// names in one statement, then their columns, keys, indexes and row counts. A relation created
// between the steps waits for the next reading; one dropped between them keeps its name alone.
Expected<Catalog> read_sqlite_catalogue_names(const SqliteCatalogContext& context);
Expected<void> read_sqlite_catalogue_details(const SqliteCatalogContext& context, Catalog& catalog);
// The details of one relation, read at once; an error when there is no such relation.
Expected<TableStructure> read_sqlite_relation_details(const SqliteCatalogContext& context, std::string_view name);

}  // namespace db_client
