/*
 * Converts engine and TLS kinds to and from their stored identifiers, gives engine display names
 * and default ports, and checks the connection form's typed fields. Each switch lets its last case
 * break to a closing return, so that case and any value outside the enum share one result.
 * parse_port does the port check that check_connection_fields reports. sample_profile builds the
 * sample record, and location_text describes any record.
 */
#include "engine/profile.h"

#include <fmt/format.h>

#include <charconv>

namespace db_client {

std::string_view engine_id(EngineKind kind) {
  switch (kind) {
    case EngineKind::SQLite: return "sqlite";
    case EngineKind::MySQL: return "mysql";
    case EngineKind::PostgreSQL: break;
  }
  return "postgres";
}

// Matching is exact and case-sensitive: "SQLite", empty text or any other id reads as PostgreSQL.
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
    // SQLite opens a file and has no port, so 0.
    case EngineKind::SQLite: return 0;
    case EngineKind::MySQL: return 3306;
    case EngineKind::PostgreSQL: break;
  }
  return 5432;
}

std::string_view tls_mode_id(TlsMode mode) {
  switch (mode) {
    case TlsMode::Disable: return "disable";
    case TlsMode::Require: return "require";
    case TlsMode::VerifyCa: return "verify-ca";
    case TlsMode::VerifyFull: return "verify-full";
    case TlsMode::Prefer: break;
  }
  return "prefer";
}

std::optional<TlsMode> parse_tls_mode(std::string_view text) {
  std::string lower;
  // Only ASCII letters are lowered and each underscore becomes a hyphen, so MySQL's
  // "VERIFY_IDENTITY" becomes "verify-identity" and maps to VerifyFull.
  for (char c : text) lower += c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "prefer" || lower == "preferred") return TlsMode::Prefer;
  if (lower == "disable" || lower == "disabled") return TlsMode::Disable;
  if (lower == "require" || lower == "required") return TlsMode::Require;
  if (lower == "verify-ca") return TlsMode::VerifyCa;
  if (lower == "verify-full" || lower == "verify-identity") return TlsMode::VerifyFull;
  // Unlike parse_engine_id, unknown or empty text has no fallback value.
  return std::nullopt;
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  unsigned value = 0;
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Every failure gets the same message: " 5432 " trims to 5432, while "", "54a", "0", "65536" or
  // a number too large for unsigned are refused.
  if (!digits || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return std::unexpected(std::string(kPortProblem));
  return static_cast<std::uint16_t>(value);
}

std::vector<FieldProblem> check_connection_fields(const ConnectionFields& fields) {
  std::vector<FieldProblem> problems;
  const auto blank = [](std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; };
  // A SQLite record needs only its file; host and port are not checked.
  if (fields.engine == EngineKind::SQLite) {
    if (blank(fields.file_path)) problems.push_back({ProfileField::FilePath, std::string(kFilePathProblem)});
    return problems;
  }
  if (blank(fields.host)) problems.push_back({ProfileField::Host, std::string(kHostProblem)});
  // Host is checked before port, so problems come out in ProfileField order.
  if (auto port = parse_port(fields.port); !port) problems.push_back({ProfileField::Port, std::move(port.error())});
  return problems;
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
  // The stored port is printed as is, so a record holding 0 shows ":0"; host "db", port 5432 and
  // database "app" give "db:5432/app".
  return fmt::format("{}:{}/{}", profile.host, profile.port, profile.database);
}

}  // namespace db_client
