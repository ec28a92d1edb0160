/*
 * Turns a test server's environment variable into a ServerTarget, and decides whether a test
 * without one skips or fails. PostgreSQL text is a libpq connection string parsed by
 * PQconninfoParse; MySQL text is colon-separated host, port, user, password and database.
 * look_up_server reads the variable and the CI flag and returns either a target or a problem,
 * together with whether that problem should fail the test. server_profile then builds a connection
 * profile from a target.
 */
#include "testing/server_env.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace db_client::test_servers {
namespace {

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// Drops libpq's trailing newline and spaces so the message sits on one line.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

const char* variable_name(ServerKind kind) {
  return kind == ServerKind::PostgreSQL ? "DB_CLIENT_TEST_PG" : "DB_CLIENT_TEST_MYSQL";
}

Expected<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Rejects empty text, trailing characters, 0 and values above 65535: "5432" gives 5432, while
  // "5432x", "0" and "" fail.
  if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 65535) {
    return std::unexpected("port \"" + std::string(text) + "\" is not a number from 1 to 65535");
  }
  return static_cast<std::uint16_t>(value);
}

Expected<ServerTarget> parse_pg_target(std::string_view text) {
  // A NUL byte would cut the copied text short at c_str(), so it is rejected before parsing.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("the text holds a NUL byte"));
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(std::string(text).c_str(), &error));
  if (!options) {
    std::string message = error != nullptr ? trimmed(error) : "out of memory";
    PQfreemem(error);
    return std::unexpected(std::move(message));
  }
  ServerTarget target;
  std::string port;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    // Options not given have a null val and are skipped; keywords other than these five are
    // ignored.
    if (o->val == nullptr) continue;
    const std::string_view key = o->keyword;
    if (key == "host") target.host = o->val;
    else if (key == "port") port = o->val;
    else if (key == "user") target.user = o->val;
    else if (key == "password") target.password = o->val;
    else if (key == "dbname") target.database = o->val;
  }
  if (target.host.empty()) return std::unexpected(std::string("no host"));
  if (target.user.empty()) return std::unexpected(std::string("no user"));
  // A port is required: a connection string without one fails here with the empty-port message.
  auto number = parse_port(port);
  if (!number) return std::unexpected(number.error());
  target.port = *number;
  return target;
}

Expected<ServerTarget> parse_mysql_target(std::string_view text) {
  // The first three colons end host, port and user, and the last colon starts the database, so the
  // password may hold colons: "h:5:u:p:w:d" gives password "p:w" and database "d".
  const auto c1 = text.find(':');
  const auto c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
  const auto c3 = c2 == std::string_view::npos ? c2 : text.find(':', c2 + 1);
  const auto c4 = text.rfind(':');
  // Text with fewer than four colons fails.
  if (c3 == std::string_view::npos || c4 <= c3) {
    return std::unexpected(std::string("not host:port:user:password:database"));
  }
  ServerTarget target;
  target.host = text.substr(0, c1);
  target.user = text.substr(c2 + 1, c3 - c2 - 1);
  target.password = text.substr(c3 + 1, c4 - c3 - 1);
  target.database = text.substr(c4 + 1);
  if (target.host.empty()) return std::unexpected(std::string("no host"));
  if (target.user.empty()) return std::unexpected(std::string("no user"));
  auto port = parse_port(text.substr(c1 + 1, c2 - c1 - 1));
  if (!port) return std::unexpected(port.error());
  target.port = *port;
  return target;
}

ServerLookup look_up_server(ServerKind kind, std::optional<std::string_view> text, bool ci) {
  const std::string name = variable_name(kind);
  if (!text || text->empty()) {
    // A missing or empty variable fails the test only under CI; elsewhere the test skips.
    return {std::nullopt, name + " is not set: start the test servers (eval \"$(scripts/test-servers start)\")", ci};
  }
  auto target = kind == ServerKind::PostgreSQL ? parse_pg_target(*text) : parse_mysql_target(*text);
  // A malformed variable fails the test whether or not CI is set.
  if (!target) return {std::nullopt, name + " is malformed: " + target.error(), true};
  return {std::move(*target), {}, false};
}

ServerLookup look_up_server(ServerKind kind) {
  const char* value = std::getenv(variable_name(kind));
  const char* ci = std::getenv("CI");
  // CI counts as set only when its value is exactly "true".
  return look_up_server(kind, value ? std::optional<std::string_view>(value) : std::nullopt,
                        ci != nullptr && std::string_view(ci) == "true");
}

ConnectionProfile server_profile(const ServerTarget& target, ServerKind kind, std::string database) {
  ConnectionProfile profile;
  // Each call draws a fresh random id; the target's password is not copied into the profile.
  profile.id = Uuid::random_v4();
  profile.name = kind == ServerKind::MySQL ? "test mysql" : "test postgres";
  profile.engine = kind == ServerKind::MySQL ? EngineKind::MySQL : EngineKind::PostgreSQL;
  profile.host = target.host;
  profile.port = target.port;
  profile.user = target.user;
  profile.database = std::move(database);
  return profile;
}

}  // namespace db_client::test_servers
