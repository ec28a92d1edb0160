// Engine kinds and the saved-connection record the engines connect with. Plain values; any thread.
// The password is held only in memory on this device and is never written to the shared document.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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

// How a server connection uses TLS. PostgreSQL names them disable, prefer, require, verify-ca,
// verify-full; MySQL DISABLED, PREFERRED, REQUIRED, VERIFY_CA, VERIFY_IDENTITY.
// `Prefer` is the default and never sends a password in clear to a server that offers TLS: it
// goes without TLS only when the server says it has none, and a login refused over TLS is not
// tried again in clear (unlike libpq's own prefer). verify-ca checks the chain against the CA
// file; verify-full also the host name.
enum class TlsMode { Prefer, Disable, Require, VerifyCa, VerifyFull };
// "prefer", "disable", "require", "verify-ca", "verify-full": the stored and PostgreSQL names.
std::string_view tls_mode_id(TlsMode mode);
// The stored or PostgreSQL name, or MySQL's (any letter case); nullopt for anything else.
std::optional<TlsMode> parse_tls_mode(std::string_view text);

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
  TlsMode tls_mode = TlsMode::Prefer;
  std::string tls_ca_file;    // PEM, for verify-ca and verify-full; empty: the system's CAs
  std::string tls_cert_file;  // client certificate, PEM; optional
  std::string tls_key_file;   // its key, PEM
  bool is_sample = false;
  bool connected = false;  // runtime state of this device, never stored
  // SQLite: create the file when it does not exist. Only the person who chose "Create a new
  // database file" on this device sets it, for one connect; never stored, so a record another
  // device added never creates a file here.
  bool create_file = false;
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
