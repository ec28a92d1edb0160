/*
 * Turns a pasted connection text into a profile plus a password kept apart from it.
 * parse_connection_url trims the text and sends postgres and mysql schemes to parse_server_url.
 * That function cuts off the query, then the database path, then the user info and the host and
 * port, and percent-decodes each piece. sqlite: schemes and path-like texts become an SQLite
 * profile holding only a file path. Each kind gets a fresh random id, and any piece that fails to
 * decode or validate ends the parse with a message. looks_like_connection_url applies the same
 * prefixes and path test to tell a URL from a connection name.
 */
#include "engines/connection_url.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace db_client {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Gives the value of one hexadecimal digit in either case, or -1 for any other character;
// percent_decoded reads -1 as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes into bytes and copies every other character unchanged, '+' included. A '%'
// without two hex digits after it fails the whole text: "p%40ss" becomes "p@ss", while "a%2" or
// "%zz" is refused.
std::expected<std::string, std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected(fmt::format("bad percent escape in \"{}\"", text));
    out += static_cast<char>(hi * 16 + lo);
    // Together with the loop's ++i, this moves past both digits just consumed.
    i += 2;
  }
  return out;
}

// Replaces a leading "~/" with $HOME only when HOME is set and non-empty, keeping the slash. With
// HOME=/home/u, "~/db.sqlite" gives "/home/u/db.sqlite"; a bare "~" stays as written.
std::string expand_home(std::string path) {
  if (path.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
      return std::string(home) + path.substr(1);
  }
  return path;
}

// Matches absolute, explicitly relative and home-relative paths and file: URIs. A bare name such
// as "db.sqlite" does not match, so it is treated as a connection name.
bool is_path(std::string_view text) {
  return text.starts_with('/') || text.starts_with("./") || text.starts_with("../") || text.starts_with("~/") ||
         starts_with_nocase(text, "file:");
}

// What the TLS parameters of either engine set.
enum class TlsParameter { None, Mode, Ca, Cert, Key };

// The query is cut at the first '?'. The database path starts at the first '/' of what remains.
// The user info ends at the last '@' of the authority.
std::expected<ParsedUrl, std::string> parse_server_url(std::string_view rest, EngineKind engine) {
  ParsedUrl parsed;
  ConnectionProfile& profile = parsed.profile;
  profile.id = Uuid::random_v4();
  profile.engine = engine;

  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest;
  std::string_view path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::string_view user = userinfo;
    // The first ':' ends the user name, so a password may hold ':' unescaped while a user name
    // needs %3A.
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      user = userinfo.substr(0, colon);
      auto password = percent_decoded(userinfo.substr(colon + 1));
      if (!password) return std::unexpected(password.error());
      parsed.password = std::move(*password);
    }
    auto decoded = percent_decoded(user);
    if (!decoded) return std::unexpected(decoded.error());
    profile.user = std::move(*decoded);
  }
  if (authority.find(',') != std::string_view::npos) return std::unexpected("several hosts in one URL are not supported");
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // Handles bracketed IPv6: "[::1]:5433" gives host "::1" and port "5433". Anything after ']'
  // other than ":port" is refused.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("an IPv6 address in a URL needs its closing ]");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected(fmt::format("bad host \"{}\"", authority));
    if (!after.empty()) {
      port = after.substr(1);
      has_port = true;
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  auto decoded_host = percent_decoded(host);
  if (!decoded_host) return std::unexpected(decoded_host.error());
  profile.host = decoded_host->empty() ? "localhost" : std::move(*decoded_host);
  if (has_port) {
    auto number = parse_port(port);
    if (!number) return std::unexpected(fmt::format("invalid port \"{}\" in the URL: {}", port, number.error()));
    profile.port = *number;
  }
  // Everything after the first '/' is the decoded database name; with no '/' it stays empty.
  auto database = percent_decoded(path);
  if (!database) return std::unexpected(database.error());
  profile.database = std::move(*database);

  // Walks the '&'-separated pairs, skipping empty ones such as the middle of "a=1&&b=2". A key
  // without '=' gets an empty value. A later pair overrides the authority and path, so "?dbname=x"
  // replaces the database taken from the path.
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query = pair.size() < query.size() ? query.substr(pair.size() + 1) : std::string_view();
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    auto value = percent_decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    TlsParameter tls = TlsParameter::None;
    // PostgreSQL takes its ssl* names plus user, dbname and password, which overwrite what the
    // authority gave. Any other key refuses the whole URL.
    if (engine == EngineKind::PostgreSQL) {
      if (key == "sslmode") tls = TlsParameter::Mode;
      else if (key == "sslrootcert") tls = TlsParameter::Ca;
      else if (key == "sslcert") tls = TlsParameter::Cert;
      else if (key == "sslkey") tls = TlsParameter::Key;
      else if (key == "user") profile.user = *value;
      else if (key == "dbname") profile.database = *value;
      else if (key == "password") parsed.password = *value;
      else return std::unexpected(fmt::format("the URL parameter \"{}\" is not supported", key));
    } else {
      // MySQL takes the hyphenated ssl names and also "sslmode"; it has no user, dbname or
      // password parameters.
      if (key == "ssl-mode" || key == "sslmode") tls = TlsParameter::Mode;
      else if (key == "ssl-ca") tls = TlsParameter::Ca;
      else if (key == "ssl-cert") tls = TlsParameter::Cert;
      else if (key == "ssl-key") tls = TlsParameter::Key;
      else return std::unexpected(fmt::format("the URL parameter \"{}\" is not supported", key));
    }
    // TLS file paths get the same "~/" expansion as SQLite file paths.
    switch (tls) {
      case TlsParameter::Mode: {
        auto mode = parse_tls_mode(*value);
        if (!mode) return std::unexpected(fmt::format("unknown TLS mode \"{}\"", *value));
        profile.tls_mode = *mode;
        break;
      }
      case TlsParameter::Ca: profile.tls_ca_file = expand_home(*value); break;
      case TlsParameter::Cert: profile.tls_cert_file = expand_home(*value); break;
      case TlsParameter::Key: profile.tls_key_file = expand_home(*value); break;
      case TlsParameter::None: break;
    }
  }
  return parsed;
}

}  // namespace

// The scheme test ignores case. A text that passes here can still be refused by
// parse_connection_url, for example for a bad port.
bool looks_like_connection_url(std::string_view text) {
  return starts_with_nocase(text, "postgresql://") || starts_with_nocase(text, "postgres://") ||
         starts_with_nocase(text, "mysql://") || starts_with_nocase(text, "mariadb://") ||
         starts_with_nocase(text, "sqlite:") || starts_with_nocase(text, "sqlite3:") || is_path(text);
}

// Trims leading blanks and tabs and trailing blanks, tabs and newlines first, so a pasted line
// with its newline still parses.
std::expected<ParsedUrl, std::string> parse_connection_url(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  for (std::string_view scheme : {"postgresql://", "postgres://"})
    if (starts_with_nocase(text, scheme)) return parse_server_url(text.substr(scheme.size()), EngineKind::PostgreSQL);
  for (std::string_view scheme : {"mysql://", "mariadb://"})
    if (starts_with_nocase(text, scheme)) return parse_server_url(text.substr(scheme.size()), EngineKind::MySQL);

  std::optional<std::string> file;
  for (std::string_view scheme : {"sqlite3:", "sqlite:"}) {
    if (!starts_with_nocase(text, scheme)) continue;
    std::string_view rest = text.substr(scheme.size());
    // sqlite:///abs/path.db has an empty authority before the absolute path.
    if (rest.starts_with("//")) rest.remove_prefix(2);
    auto decoded = percent_decoded(rest);
    if (!decoded) return std::unexpected(decoded.error());
    file = std::move(*decoded);
    break;
  }
  // A path-like text is taken literally without percent decoding, so "./my%20db" names a file
  // containing "%20"; file: URIs pass through as written.
  if (!file && is_path(text)) file = std::string(text);
  if (!file) return std::unexpected(fmt::format("not a connection URL or file path: \"{}\"", text));
  if (file->empty()) return std::unexpected("the sqlite: URL names no file");
  ParsedUrl parsed;
  parsed.profile.id = Uuid::random_v4();
  parsed.profile.engine = EngineKind::SQLite;
  // Only the file path is set; host, user and password stay empty and create_file keeps its
  // default.
  parsed.profile.file_path = expand_home(std::move(*file));
  return parsed;
}

}  // namespace db_client
