// The MySQL catalogue read the plain way, as the engine read it before it read the whole database
// at once: one table at a time, one prepared statement per detail with the table's name bound to
// it, and one bounded count per small table. The server tests hold the engine's load to it and
// the catalogue benchmark measures the load against it. Runs on the caller's thread over a
// Connector/C handle the caller owns.
#pragma once

#include <mysql.h>

#include "engine/engine.h"

namespace db_client::test_servers {

// The default database's tables and views in name order, with the engine's rules for estimates
// and counts (a count that fails leaves the table's count absent). A detail statement that fails
// is the error.
Expected<Catalog> mysql_reference_catalog(MYSQL* mysql);

}  // namespace db_client::test_servers
