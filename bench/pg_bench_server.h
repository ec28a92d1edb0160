// The PostgreSQL test server for the PostgreSQL engine's benchmarks (DB_CLIENT_TEST_PG, libpq
// keyword/value text), and plain libpq sessions for fixtures and baselines, independent of the
// engine under measurement. Benchmark thread only.
#pragma once

#include <libpq-fe.h>

#include <cstdio>
#include <expected>
#include <string>

#include "engine/engine.h"
#include "testing/server_env.h"

namespace db_client::pg_bench {

using Server = test_servers::ServerTarget;

inline ConnectionProfile profile_for(const Server& server, const std::string& database) {
  return test_servers::server_profile(server, test_servers::ServerKind::PostgreSQL, database);
}

// A session as the server's own user; the caller checks PQstatus and calls PQfinish.
inline PGconn* open(const Server& server, const std::string& database) {
  const std::string port = std::to_string(server.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {server.host.c_str(), port.c_str(), server.user.c_str(), server.password.c_str(),
                          database.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

// Runs a script; false, with the server's message on stderr, when it fails.
inline bool exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

// What a benchmark's main needs first: the server (into `server`) and a session to its own
// database, which main finishes. Without them, says why on stderr and gives main's exit status
// instead: 0 (a skip) when the variable is not set, 1 under CI, for a malformed variable and when
// the server refuses.
inline std::expected<PGconn*, int> set_up(Server& server) {
  auto found = test_servers::look_up_server(test_servers::ServerKind::PostgreSQL);
  if (!found.target) {
    std::fprintf(stderr, "%s\n", found.problem.c_str());
    return std::unexpected(found.fails ? 1 : 0);
  }
  server = std::move(*found.target);
  PGconn* admin = open(server, server.database);
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(admin));
    PQfinish(admin);
    return std::unexpected(1);
  }
  return admin;
}

}  // namespace db_client::pg_bench
