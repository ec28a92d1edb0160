/*
 * Opens the connection a profile describes. The sample flag wins over every other field, and a
 * stored record problem comes back as a connection error before any engine is tried. Otherwise the
 * profile's engine picks the connector; an SQLite profile must name a file first.
 */
#include "engines/connect.h"

#include "engine_mysql/mysql_connection.h"
#include "engine_pg/pg_connection.h"
#include "engine_sqlite/sqlite_engine.h"

namespace db_client {

Expected<std::unique_ptr<EngineConnection>> connect(const ConnectionProfile& profile, const std::string& password) {
  if (profile.is_sample) return connect_sqlite_sample();
  if (!profile.record_problem.empty()) return std::unexpected(EngineError(profile.record_problem, ErrorKind::Connection));
  switch (profile.engine) {
    case EngineKind::SQLite:
      if (profile.file_path.empty()) return std::unexpected("SQLite connection has no file path");
      return connect_sqlite_file(profile.file_path, profile.create_file);
    case EngineKind::PostgreSQL: return connect_postgres(profile, password);
    case EngineKind::MySQL: return connect_mysql(profile, password);
  }
  // Reached only when the engine holds a value outside the enumerators above.
  return std::unexpected("unknown engine");
}

}  // namespace db_client
