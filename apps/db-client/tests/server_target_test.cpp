// Reading the test servers' variables: both formats with their quoting and colons, every way a
// port can be wrong, and when a test without its server skips and when it fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/server_env.h"

namespace db_client::test_servers {
namespace {

// "host|port|user|password|database", or "error: " and the message.
std::string describe(const Expected<ServerTarget>& target) {
  // An error is prefixed with "error: " so that one string comparison checks both outcomes, and a
  // failure cannot be mistaken for a field line.
  if (!target) return "error: " + target.error();
  // The fields are joined in the order host, port, user, password, database, and empty fields
  // leave bars next to each other. For example, a target with no password or database describes as
  // "h|7|u||".
  return target->host + "|" + std::to_string(target->port) + "|" + target->user + "|" + target->password + "|" +
         target->database;
}

// Each case pairs an input text with the string its parse is expected to give.
struct Case {
  std::string text;
  std::string expected;
};

TEST(ServerTarget, PortIsADecimalFrom1To65535) {
  // "05432" is accepted as 5432, so leading zeros are allowed. A sign, a space, an empty text,
  // zero, letters, and anything above 65535 (including 4294967296, which is 2^32) are refused.
  const std::vector<Case> cases = {
      {"1", "1"},
      {"65535", "65535"},
      {"05432", "5432"},
      {"70000", "error"},
      {"65536", "error"},
      {"4294967296", "error"},
      {"0", "error"},
      {"-1", "error"},
      {"+1", "error"},
      {"5a", "error"},
      {" 5", "error"},
      {"", "error"},
  };
  for (const auto& c : cases) {
    const auto port = parse_port(c.text);
    // An accepted port is mapped to its decimal and a refusal to "error", so one expected column
    // covers both outcomes. The input is printed in quotes so that a leading space or an empty
    // text is visible.
    EXPECT_EQ(port ? std::to_string(*port) : "error", c.expected) << "\"" << c.text << "\"";
    if (!port) {
      // The message quotes the input exactly as given. The PostgreSQL and MySQL cases below expect
      // this same wording inside their errors.
      EXPECT_EQ(port.error(), "port \"" + c.text + "\" is not a number from 1 to 65535");
    }
  }
}

TEST(ServerTarget, PostgresKeywordValueText) {
  using namespace std::string_literals;
  // Spaces around '=' are allowed. Inside quotes, a backslash escapes a quote or another
  // backslash. A missing password or dbname becomes an empty field, and a missing port is reported
  // as an empty port. The NUL case uses the s suffix so the literal keeps the byte.
  const std::vector<Case> cases = {
      {"host=127.0.0.1 port=5432 user=u password=p dbname=d", "127.0.0.1|5432|u|p|d"},
      // The quoting scripts/test-servers uses, and what libpq allows inside quotes.
      {"host='127.0.0.1' port='5432' user='u' password='a b\\'c\\\\d' dbname='my db'", "127.0.0.1|5432|u|a b'c\\d|my db"},
      {"host = h  port =7 user= u", "h|7|u||"},
      {"password='' host=h port=1 user=u dbname=''", "h|1|u||"},
      {"host=h port=70000 user=u", "error: port \"70000\" is not a number from 1 to 65535"},
      {"host=h port=-1 user=u", "error: port \"-1\" is not a number from 1 to 65535"},
      {"host=h port=5a user=u", "error: port \"5a\" is not a number from 1 to 65535"},
      {"host=h port='' user=u", "error: port \"\" is not a number from 1 to 65535"},
      {"host=h user=u", "error: port \"\" is not a number from 1 to 65535"},
      {"port=1 user=u", "error: no host"},
      {"host=h port=1", "error: no user"},
      {"host=h port=1 user=u password='open", "error: unterminated quoted string in connection info string"},
      {"host=h port=1 user=u colour=red", "error: invalid connection option \"colour\""},
      {"host=h port=1 user=u\0 password=p"s, "error: the text holds a NUL byte"},
  };
  // The input text is printed only when a comparison fails.
  for (const auto& c : cases) EXPECT_EQ(describe(parse_pg_target(c.text)), c.expected) << c.text;
}

TEST(ServerTarget, MysqlColonText) {
  // The first three colons end host, port and user, and the last colon starts the database.
  // Everything in between is the password, so "p:a:ss" stays whole and "u:::db" gives the password
  // ":". Four fields are refused.
  const std::vector<Case> cases = {
      {"127.0.0.1:3306:u:p:db", "127.0.0.1|3306|u|p|db"},
      {"127.0.0.1:3306:u:p:a:ss:db", "127.0.0.1|3306|u|p:a:ss|db"},
      {"h:3306:u::db", "h|3306|u||db"},
      {"h:3306:u:::db", "h|3306|u|:|db"},
      {"h:3306:u:p:", "h|3306|u|p|"},
      {"h:3306:u:db", "error: not host:port:user:password:database"},
      {"h:3306", "error: not host:port:user:password:database"},
      {"h:70000:u:p:db", "error: port \"70000\" is not a number from 1 to 65535"},
      {"h:-1:u:p:db", "error: port \"-1\" is not a number from 1 to 65535"},
      {"h:5a:u:p:db", "error: port \"5a\" is not a number from 1 to 65535"},
      {"h::u:p:db", "error: port \"\" is not a number from 1 to 65535"},
      {":3306:u:p:db", "error: no host"},
      {"h:3306::p:db", "error: no user"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_mysql_target(c.text)), c.expected) << c.text;
}

TEST(ServerTarget, MissingServerSkipsExceptUnderCiAndMalformedAlwaysFails) {
  // A text of nullopt stands for an unset variable. The last three fields are the expected
  // presence of a target, the failure flag and the problem text.
  struct Lookup {
    ServerKind kind;
    std::optional<std::string_view> text;
    bool ci;
    bool found;
    bool fails;
    std::string problem;
  };
  // The problem text for an unset variable tells the reader how to start the servers. The server
  // kind's variable name is put in front of it in each case.
  const std::string not_set = " is not set: start the test servers (eval \"$(scripts/test-servers start)\")";
  // An unset and an empty variable behave alike: they skip outside CI and fail under CI. A
  // malformed value fails even outside CI. A well-formed value gives a target with no problem.
  const std::vector<Lookup> cases = {
      {ServerKind::PostgreSQL, std::nullopt, false, false, false, "DB_CLIENT_TEST_PG" + not_set},
      {ServerKind::PostgreSQL, std::nullopt, true, false, true, "DB_CLIENT_TEST_PG" + not_set},
      {ServerKind::MySQL, "", false, false, false, "DB_CLIENT_TEST_MYSQL" + not_set},
      {ServerKind::MySQL, "", true, false, true, "DB_CLIENT_TEST_MYSQL" + not_set},
      {ServerKind::MySQL, "h:0:u:p:d", false, false, true,
       "DB_CLIENT_TEST_MYSQL is malformed: port \"0\" is not a number from 1 to 65535"},
      {ServerKind::PostgreSQL, "host=h user=u port=99999", false, false, true,
       "DB_CLIENT_TEST_PG is malformed: port \"99999\" is not a number from 1 to 65535"},
      {ServerKind::PostgreSQL, "host=h port=1 user=u", true, true, false, ""},
      {ServerKind::MySQL, "h:1:u:p:d", false, true, false, ""},
  };
  for (const auto& c : cases) {
    const ServerLookup lookup = look_up_server(c.kind, c.text, c.ci);
    // The label names the variable, its value or "<unset>", and " CI" when under CI.
    const std::string label = std::string(variable_name(c.kind)) + "=" + std::string(c.text.value_or("<unset>")) +
                              (c.ci ? " CI" : "");
    EXPECT_EQ(lookup.target.has_value(), c.found) << label;
    EXPECT_EQ(lookup.fails, c.fails) << label;
    EXPECT_EQ(lookup.problem, c.problem) << label;
  }
}

TEST(ServerTarget, ProfileCarriesTheAddressButNotThePassword) {
  const ServerTarget target{"db.local", 6543, "ada", "secret", "main"};
  // The database comes from the argument, here "other", and not from the target's "main".
  const ConnectionProfile pg = server_profile(target, ServerKind::PostgreSQL, "other");
  EXPECT_EQ(pg.engine, EngineKind::PostgreSQL);
  EXPECT_EQ(pg.host, "db.local");
  EXPECT_EQ(pg.port, 6543);
  EXPECT_EQ(pg.user, "ada");
  EXPECT_EQ(pg.database, "other");
  // The profile is built without the target's password "secret".
  EXPECT_TRUE(pg.password.empty());
  EXPECT_EQ(server_profile(target, ServerKind::MySQL, "main").engine, EngineKind::MySQL);
}

}  // namespace
}  // namespace db_client::test_servers
