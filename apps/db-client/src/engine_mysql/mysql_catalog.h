// Reads the catalogue of a MySQL connection's default database from information_schema: one
// schema named after the database ("mysql" when there is none). Runs on the worker thread with
// the worker's connection.
#pragma once

#include <mysql.h>

#include <functional>

#include "engine/engine.h"

namespace db_client {

// `cancelled` is asked before each query: once it answers true the load ends with an error.
Expected<Catalog> load_mysql_catalog(MYSQL* mysql, const std::function<bool()>& cancelled);

}  // namespace db_client
