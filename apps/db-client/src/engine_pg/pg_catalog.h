// Loads the catalogue of a PostgreSQL database: schemas, tables and views with their columns,
// keys, indexes and row counts. Called on the "db-worker" thread with the connection that thread
// owns; nothing else may use the connection meanwhile.
#pragma once

#include <libpq-fe.h>

#include <functional>

#include "engine/engine.h"

namespace db_client::pg {

// Lists the relations, then reads each kind of detail with one statement for the whole database
// and counts the rows of each table (pipelined; a failing count leaves only that count absent).
// `cancelled` is asked before each round trip: once it answers true the load ends with an error.
Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled);

// The library's last error text without its trailing line break.
std::string connection_error(const PGconn* conn);
std::string result_error(const PGconn* conn, const PGresult* result);

}  // namespace db_client::pg
