// Where the test servers are: DB_CLIENT_TEST_PG (libpq keyword/value text) and
// DB_CLIENT_TEST_MYSQL ("host:port:user:password:database"), as scripts/test-servers prints them,
// and whether a test without its server skips or fails. Shared by the server tests and the server
// benchmarks; no test framework here (testing/require_server.h holds the GoogleTest side). Any
// thread; reads the environment only when asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace db_client::test_servers {

struct ServerTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;  // may be empty
  std::string database;  // may be empty: the server's default for the user
};

enum class ServerKind { PostgreSQL, MySQL };

// "DB_CLIENT_TEST_PG" or "DB_CLIENT_TEST_MYSQL".
const char* variable_name(ServerKind kind);

// libpq keyword/value text (values may be single-quoted, with \' and \\ inside), read by libpq's
// own parser so that it means what it means to the server tests that hand it to libpq; host,
// port and user are required.
Expected<ServerTarget> parse_pg_target(std::string_view text);

// host:port:user:password:database. The password is everything between the third colon and the
// last one, so it may itself hold colons; host and user may not be empty.
Expected<ServerTarget> parse_mysql_target(std::string_view text);

// A decimal port from 1 to 65535, nothing else.
Expected<std::uint16_t> parse_port(std::string_view text);

// The server a test is to use, or why there is none and whether that fails the test: a variable
// that is not set is a skip on a developer's machine and a failure under CI (CI=true); a variable
// that is set but malformed always fails, since skipping would hide the mistake.
struct ServerLookup {
  std::optional<ServerTarget> target;
  std::string problem;
  bool fails = false;
};

// `text` is the variable's value (nullopt or empty when it is not set).
ServerLookup look_up_server(ServerKind kind, std::optional<std::string_view> text, bool ci);
// The same, from this process's environment.
ServerLookup look_up_server(ServerKind kind);

// A profile for the server and the given database; the password stays with the target.
ConnectionProfile server_profile(const ServerTarget& target, ServerKind kind, std::string database);

}  // namespace db_client::test_servers
