#include "engines/connect.h"

#include "engine_mysql/mysql_connection.h"
#include "engine_pg/pg_connection.h"
#include "engine_sqlite/sqlite_engine.h"

namespace db_client {

Expected<std::unique_ptr<EngineConnection>> connect(const ConnectionProfile& profile, const std::string& password) {
  if (profile.is_sample) return connect_sqlite_sample();
  switch (profile.engine) {
    case EngineKind::SQLite:
      if (profile.file_path.empty()) return std::unexpected("SQLite connection has no file path");
      return connect_sqlite_file(profile.file_path);
    case EngineKind::PostgreSQL: return connect_postgres(profile, password);
    case EngineKind::MySQL: return connect_mysql(profile, password);
  }
  return std::unexpected("unknown engine");
}

bool is_authentication_failure(EngineKind engine, std::string_view error) {
  switch (engine) {
    case EngineKind::PostgreSQL:
      return error.find("password authentication failed") != std::string_view::npos ||
             error.find("no password supplied") != std::string_view::npos;
    // Error 1045 names the password ("using password: YES"); error 1044, "Access denied for
    // user ... to database", is a refused database after a good login and not cured by a password.
    case EngineKind::MySQL:
      return error.find("Access denied for user") != std::string_view::npos &&
             error.find("(using password: ") != std::string_view::npos;
    case EngineKind::SQLite: return false;
  }
  return false;
}

}  // namespace db_client
