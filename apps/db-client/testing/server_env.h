// Where the test servers are: DB_CLIENT_TEST_PG (libpq keyword/value text) and
// DB_CLIENT_TEST_MYSQL ("host:port:user:password:database"), as scripts/test-servers prints them.
// Shared by the server tests and the server benchmarks; header-only, no test framework.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "engine/profile.h"

namespace db_client::test_servers {

struct ServerTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
};

inline std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The password may hold ":"; the fields around it may not.
inline std::optional<ServerTarget> mysql_target_from_env() {
  auto text = env_text("DB_CLIENT_TEST_MYSQL");
  if (!text) return std::nullopt;
  const auto first = text->find(':');
  const auto second = text->find(':', first + 1);
  const auto third = text->find(':', second + 1);
  const auto last = text->rfind(':');
  if (first == std::string::npos || second == std::string::npos || third == std::string::npos || last <= third)
    return std::nullopt;
  ServerTarget target;
  target.host = text->substr(0, first);
  target.port = static_cast<std::uint16_t>(std::stoi(text->substr(first + 1, second - first - 1)));
  target.user = text->substr(second + 1, third - second - 1);
  target.password = text->substr(third + 1, last - third - 1);
  target.database = text->substr(last + 1);
  return target;
}

// The test server's keyword/value text holds no quoting or spaces inside values.
inline std::optional<ServerTarget> pg_target_from_env() {
  auto text = env_text("DB_CLIENT_TEST_PG");
  if (!text) return std::nullopt;
  ServerTarget target;
  std::istringstream in(*text);
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    if (key == "host") target.host = value;
    else if (key == "port") target.port = static_cast<std::uint16_t>(std::stoi(value));
    else if (key == "user") target.user = value;
    else if (key == "password") target.password = value;
    else if (key == "dbname") target.database = value;
  }
  return target;
}

// A profile for the server; the password stays with the target.
inline ConnectionProfile server_profile(const ServerTarget& target, EngineKind engine, std::string database) {
  ConnectionProfile profile;
  profile.id = Uuid::random_v4();
  profile.name = engine == EngineKind::MySQL ? "test mysql" : "test postgres";
  profile.engine = engine;
  profile.host = target.host;
  profile.port = target.port;
  profile.user = target.user;
  profile.database = std::move(database);
  return profile;
}

}  // namespace db_client::test_servers
