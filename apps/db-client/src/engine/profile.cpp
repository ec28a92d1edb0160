#include "engine/profile.h"

#include <fmt/format.h>

namespace db_client {

std::string_view engine_id(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite: return "sqlite";
    case EngineKind::MySQL: return "mysql";
    case EngineKind::PostgreSQL: break;
  }
  return "postgres";
}

EngineKind parse_engine_id(std::string_view id) {
  if (id == "sqlite") return EngineKind::SQLite;
  if (id == "mysql") return EngineKind::MySQL;
  return EngineKind::PostgreSQL;
}

std::string_view engine_display_name(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite: return "SQLite";
    case EngineKind::MySQL: return "MySQL";
    case EngineKind::PostgreSQL: break;
  }
  return "PostgreSQL";
}

std::uint16_t engine_default_port(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite: return 0;
    case EngineKind::MySQL: return 3306;
    case EngineKind::PostgreSQL: break;
  }
  return 5432;
}

ConnectionProfile sample_profile() {
  ConnectionProfile profile;
  profile.id = Uuid::random_v4();
  profile.name = "Sample · chinook";
  profile.engine = EngineKind::SQLite;
  profile.database = "main";
  profile.file_path = ":memory:";
  profile.port = 0;
  profile.is_sample = true;
  return profile;
}

std::string location_text(const ConnectionProfile& profile) {
  if (profile.engine == EngineKind::SQLite) {
    if (profile.file_path == ":memory:") return "in-memory";
    if (!profile.file_path.empty()) return profile.file_path;
    return "no file";
  }
  return fmt::format("{}:{}/{}", profile.host, profile.port, profile.database);
}

}  // namespace db_client
