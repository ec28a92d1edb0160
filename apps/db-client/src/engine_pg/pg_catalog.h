// Loads the catalogue of a PostgreSQL database: schemas, tables and views with their columns,
// keys, indexes and row counts. Called on the "db-worker" thread with the connection that thread
// owns; nothing else may use the connection meanwhile.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <string>

#include "engine/engine.h"

namespace db_client::pg {

// The whole-database statements of one load, in the form the server's version understands
// (PostgreSQL 10 and later; PQserverVersion numbering, 150004 for 15.4).
struct CatalogStatements {
  std::string relations;     // schema, name, relkind, reltuples or -1 when unknown, live tuples or -1, countable
  std::string primary_keys;  // schema, table, column
  std::string columns;       // schema, table, column, type, not null, identity, generated, default expression
  std::string foreign_keys;  // schema, table, column, referenced table, referenced column, by position
  std::string indexes;       // schema, table, index, unique, column or expression, included, predicate; in order
};
CatalogStatements catalog_statements(int server_version);

// Lists the relations, reads each kind of detail with one statement for the whole database, then
// sizes the tables: a table the server estimates at kExactCountBelow rows or more shows that
// estimate, the smaller ones are counted, many to a statement, each statement bounded by a lock
// and a statement timeout (a count that fails leaves only its own tables' row counts absent). Inside an open transaction nothing is
// counted (a count there could abort the transaction and would hold its lock until the end):
// the estimates are shown. `cancelled` is asked before each round trip: once it answers true the
// load ends with an error.
Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled);
Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled,
                               const CatalogStatements& statements);

// The library's last error text without its trailing line break.
std::string connection_error(const PGconn* conn);
std::string result_error(const PGconn* conn, const PGresult* result);

}  // namespace db_client::pg
