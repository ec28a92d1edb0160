// The PostgreSQL catalogue read the plain way: one relation at a time, with one statement per
// detail (keys from pg_constraint, each key column paired with the referenced column at its
// position), every table counted exactly. The server tests hold the engine's whole-database load
// to it (on tables below the exact-count bound), and the catalogue benchmark measures that load
// against it. Runs on the caller's thread over a libpq session the caller owns.
#pragma once

#include <libpq-fe.h>

#include "engine/engine.h"

namespace db_client::test_servers {

// Schemas and relations in name order; a table's row count stays absent when counting it fails
// (no SELECT right), as in the engine's load. A detail statement that fails is the error.
Expected<Catalog> pg_reference_catalog(PGconn* conn);

}  // namespace db_client::test_servers
