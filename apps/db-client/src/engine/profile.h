// Engine kinds and the saved-connection record the engines connect with. Plain values; any thread.
// The password is held only in memory on this device and is never written to the shared document.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
  // Why the stored record cannot be used as it stands (a port outside 1..65535 written by a
  // peer); connecting refuses with it rather than guessing. Read from the document, never stored.
  std::string record_problem;

  bool operator==(const ConnectionProfile&) const = default;
};

// The fields of the connection form, as typed, and what is wrong with them: each problem names
// its field and says what the field needs, so the form can show it beside that field. Nothing is
// replaced by a default: a port that is not a number from 1 to 65535 is refused, not read as the
// engine's port, so a typo never sends a password to another server on the same host.
enum class ProfileField { Name, Host, Port, Database, User, FilePath };
struct ConnectionFields {
  EngineKind engine = EngineKind::PostgreSQL;
  std::string host;
  std::string port;
  std::string file_path;
};
struct FieldProblem {
  ProfileField field;
  std::string message;
  bool operator==(const FieldProblem&) const = default;
};
inline constexpr std::string_view kPortProblem = "Port must be a number from 1 to 65535";
inline constexpr std::string_view kHostProblem = "Enter the server's host name or address";
inline constexpr std::string_view kFilePathProblem = "Choose the SQLite database file";
// Problems in field order; empty when the fields can be saved.
std::vector<FieldProblem> check_connection_fields(const ConnectionFields& fields);
// A port as typed: decimal digits only (blanks around them allowed), 1 to 65535.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// The record offered for the built-in sample database.
ConnectionProfile sample_profile();

// "in-memory", the file path or "no file" for SQLite; "host:port/database" for servers.
std::string location_text(const ConnectionProfile& profile);

}  // namespace db_client
