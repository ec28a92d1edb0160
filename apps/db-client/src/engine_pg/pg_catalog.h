// Loads the catalogue of a PostgreSQL database: schemas, tables and views with their columns,
// keys, indexes and row counts. Called on the "db-worker" thread with the connection that thread
// owns; nothing else may use the connection meanwhile.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <string>
#include <string_view>
#include <string_view>

#include "engine/engine.h"

namespace db_client::pg {

// The whole-database statements of one load, in the form the server's version understands
// (PostgreSQL 10 and later; PQserverVersion numbering, 150004 for 15.4).
struct CatalogStatements {
  std::string names;         // schema, name, relkind: the relations alone, in schema and name order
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

// The load in two steps, which together give what load_catalog gives. The first lists schemas and
// relations (names and whether each is a view) in one statement, with no details; the second fills
// columns, keys, indexes and row counts into the relations of that catalogue, as load_catalog reads
// them. A relation created between the steps waits for the next reading; one dropped between them
// keeps its name alone.
Expected<Catalog> read_catalogue_names(PGconn* conn, const std::function<bool()>& cancelled);
Expected<Catalog> read_catalogue_names(PGconn* conn, const std::function<bool()>& cancelled,
                                       const CatalogStatements& statements);
Expected<void> read_catalogue_details(PGconn* conn, const std::function<bool()>& cancelled, Catalog& catalog);
// The details of one relation, read at once with the same statements narrowed to it (for the
// structure view of a relation whose details the second step has not reached); an error when the
// role sees no such relation.
Expected<TableStructure> read_relation_details(PGconn* conn, const std::function<bool()>& cancelled,
                                               std::string_view schema, std::string_view name);

// The load in two steps, which together give what load_catalog gives. The first lists schemas and
// relations (names and whether each is a view) in one statement, with no details; the second fills
// columns, keys, indexes and row counts into the relations of that catalogue, as load_catalog reads
// them. A relation created between the steps waits for the next reading; one dropped between them
// keeps its name alone.
Expected<Catalog> read_catalogue_names(PGconn* conn, const std::function<bool()>& cancelled);
Expected<Catalog> read_catalogue_names(PGconn* conn, const std::function<bool()>& cancelled,
                                       const CatalogStatements& statements);
Expected<void> read_catalogue_details(PGconn* conn, const std::function<bool()>& cancelled, Catalog& catalog);
// The details of one relation, read at once with the same statements narrowed to it (for the
// structure view of a relation whose details the second step has not reached); an error when the
// role sees no such relation.
Expected<TableStructure> read_relation_details(PGconn* conn, const std::function<bool()>& cancelled,
                                               std::string_view schema, std::string_view name);

// The library's last error text without its trailing line break.
std::string connection_error(const PGconn* conn);
std::string result_error(const PGconn* conn, const PGresult* result);

}  // namespace db_client::pg
