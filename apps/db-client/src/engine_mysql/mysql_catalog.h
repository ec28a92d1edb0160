// Reads the catalogue of a MySQL connection's default database from information_schema: one
// schema named after the database ("mysql" when there is none), read in a fixed number of
// statements whatever the number of tables. Runs on the worker thread with the worker's connection.
#pragma once

#include <mysql.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace db_client {

// `cancelled` is asked before each round trip: once it answers true the load ends with an error.
Expected<Catalog> load_mysql_catalog(MYSQL* mysql, const std::function<bool()>& cancelled);

// The load in two steps, which together give what load_mysql_catalog gives: the schema and its
// table and view names in one cheap statement, then the columns, keys, indexes and row counts of
// those tables. A table created between the steps waits for the next reading; one dropped between
// them keeps its name alone.
Expected<Catalog> read_mysql_catalogue_names(MYSQL* mysql, const std::function<bool()>& cancelled);
Expected<void> read_mysql_catalogue_details(MYSQL* mysql, const std::function<bool()>& cancelled, Catalog& catalog);
// The details of one table or view of the default database (`schema` is its name, as the
// catalogue shows it), read at once with the same statements narrowed to it; an error when there
// is no such relation.
Expected<TableStructure> read_mysql_relation_details(MYSQL* mysql, const std::function<bool()>& cancelled,
                                                     std::string_view schema, std::string_view name);

// MariaDB (10.2.7 on) reports a column default in information_schema as SQL text: NULL for "no
// default", string literals quoted with their escapes. MySQL reports no value and the bare
// string, the form the catalogue holds; these tell the two apart and turn the first into the second.
bool reports_defaults_as_sql(MYSQL* mysql);

// An index part as the catalogue shows it: the column, with the prefix length when only a prefix
// of it is indexed ("name(10)").
std::string index_part(const std::optional<std::string>& column, const std::optional<std::string>& prefix);
// Marks the column as part of the primary key when the index is the one named PRIMARY, the only
// primary key MySQL has (a UNIQUE NOT NULL index is not one, though COLUMN_KEY calls it "PRI").
void mark_primary_key(TableStructure& table, std::string_view index, std::string_view column);
std::optional<std::string> mysql_form_of_default(std::optional<std::string> value);

}  // namespace db_client
