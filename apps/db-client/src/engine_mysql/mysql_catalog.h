// Reads the catalogue of a MySQL connection's default database from information_schema: one
// schema named after the database ("mysql" when there is none). Runs on the worker thread with
// the worker's connection.
#pragma once

#include <mysql.h>

#include "engine/engine.h"

namespace db_client {

Expected<Catalog> load_mysql_catalog(MYSQL* mysql);

}  // namespace db_client
