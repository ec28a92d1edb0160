// Engine kinds and the saved-connection record the engines connect with. Plain values; any thread.
// The password is held only in memory on this device and is never written to the shared document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/uuid.h"

namespace db_client {

enum class EngineKind { SQLite, PostgreSQL, MySQL };

// Stored identifiers "sqlite", "postgres", "mysql"; any other stored text reads as PostgreSQL.
std::string_view engine_id(EngineKind kind);
EngineKind parse_engine_id(std::string_view id);
std::string_view engine_display_name(EngineKind kind);
std::uint16_t engine_default_port(EngineKind kind);

struct ConnectionProfile {
  Uuid id;
  std::string name;
  EngineKind engine = EngineKind::PostgreSQL;
  std::string host;
  std::uint16_t port = 0;  // 0 means the engine's default
  std::string database;
  std::string user;
  std::string password;  // in memory only; empty means no password
  std::string file_path;
  bool is_sample = false;
  bool connected = false;  // runtime state of this device, never stored

  bool operator==(const ConnectionProfile&) const = default;
};

// The record offered for the built-in sample database.
ConnectionProfile sample_profile();

// "in-memory", the file path or "no file" for SQLite; "host:port/database" for servers.
std::string location_text(const ConnectionProfile& profile);

}  // namespace db_client
