// The PostgreSQL catalogue read the plain way: one relation at a time, with one statement per
// detail, exactly as a per-table lookup sends them. The server tests hold the engine's
// whole-database load to it, and the catalogue benchmark measures that load against it. Runs on
// the caller's thread over a libpq session the caller owns.
#pragma once

#include <libpq-fe.h>

#include "engine/engine.h"

namespace db_client::test_servers {

// Schemas and relations in name order; a table's row count stays absent when counting it fails
// (no SELECT right), as in the engine's load. Foreign keys come in no fixed order. A detail
// statement that fails is the error.
Expected<Catalog> pg_reference_catalog(PGconn* conn);

}  // namespace db_client::test_servers
