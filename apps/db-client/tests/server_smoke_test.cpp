// Smoke test of the test database servers: connects to the PostgreSQL and MariaDB servers
// named by DB_CLIENT_TEST_PG and DB_CLIENT_TEST_MYSQL (scripts/test-servers start prints
// them) with the plain client libraries and runs SELECT 1. It checks the test set-up itself,
// so that a failing engine test is not mistaken for a missing or misconfigured server.
//
//   DB_CLIENT_TEST_PG     libpq keyword/value conninfo, e.g.
//                         "host=127.0.0.1 port=5432 user=u password=p dbname=d"
//   DB_CLIENT_TEST_MYSQL  host:port:user:password:database
//
// A variable that is not set skips its test, except under CI (CI=true), where it fails.

#include <gtest/gtest.h>

#include <libpq-fe.h>
#if __has_include(<mysql.h>)
#include <mysql.h>
#else
#include <mariadb/mysql.h>
#endif

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// GTEST_SKIP / FAIL return from the calling test function, so this is a macro.
#define DBC_REQUIRE_ENV(var, name)                                                        \
  const std::optional<std::string> var = env(name);                                      \
  if (!var) {                                                                             \
    if (running_in_ci()) {                                                                \
      FAIL() << name << " not set: start scripts/test-servers "                          \
             << "(eval \"$(scripts/test-servers start)\")";                              \
    }                                                                                     \
    GTEST_SKIP() << name << " not set: start scripts/test-servers to run this test";     \
  }

struct MysqlTarget {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
  std::string database;
};

// host:port:user:password:database. The password is everything between the third colon and
// the last one, so it may itself contain colons.
std::optional<MysqlTarget> parse_mysql_target(const std::string& spec) {
  const auto c1 = spec.find(':');
  if (c1 == std::string::npos) return std::nullopt;
  const auto c2 = spec.find(':', c1 + 1);
  if (c2 == std::string::npos) return std::nullopt;
  const auto c3 = spec.find(':', c2 + 1);
  if (c3 == std::string::npos) return std::nullopt;
  const auto c4 = spec.rfind(':');
  if (c4 <= c3) return std::nullopt;

  MysqlTarget t;
  t.host = spec.substr(0, c1);
  const std::string port = spec.substr(c1 + 1, c2 - c1 - 1);
  t.user = spec.substr(c2 + 1, c3 - c2 - 1);
  t.password = spec.substr(c3 + 1, c4 - c3 - 1);
  t.database = spec.substr(c4 + 1);
  if (t.host.empty() || t.user.empty() || port.empty() ||
      port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) {
    return std::nullopt;
  }
  const unsigned long n = std::stoul(port);
  if (n == 0 || n > 65535) return std::nullopt;
  t.port = static_cast<unsigned>(n);
  return t;
}

struct PgConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
struct MysqlDeleter {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct MysqlResultDeleter {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

TEST(ServerSmoke, MysqlTargetParses) {
  const auto t = parse_mysql_target("127.0.0.1:3306:u:p:a:ss:db");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->host, "127.0.0.1");
  EXPECT_EQ(t->port, 3306u);
  EXPECT_EQ(t->user, "u");
  EXPECT_EQ(t->password, "p:a:ss");
  EXPECT_EQ(t->database, "db");
  EXPECT_FALSE(parse_mysql_target("127.0.0.1:3306:u:db").has_value());
  EXPECT_FALSE(parse_mysql_target("127.0.0.1:x:u:p:db").has_value());
  EXPECT_FALSE(parse_mysql_target("127.0.0.1:70000:u:p:db").has_value());
}

TEST(ServerSmoke, PostgresSelectOne) {
  DBC_REQUIRE_ENV(conninfo, "DB_CLIENT_TEST_PG");

  // connect_timeout comes first so that the conninfo (expanded from dbname) may override it.
  const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {"10", conninfo->c_str(), nullptr};
  std::unique_ptr<PGconn, PgConnDeleter> conn(PQconnectdbParams(keywords, values, 1));
  ASSERT_NE(conn, nullptr) << "PQconnectdbParams returned null (out of memory)";
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK)
      << "connecting to PostgreSQL failed: " << PQerrorMessage(conn.get());

  std::unique_ptr<PGresult, PgResultDeleter> res(PQexec(conn.get(), "SELECT 1"));
  ASSERT_NE(res, nullptr) << PQerrorMessage(conn.get());
  ASSERT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(res.get());
  ASSERT_EQ(PQntuples(res.get()), 1);
  ASSERT_EQ(PQnfields(res.get()), 1);
  ASSERT_FALSE(PQgetisnull(res.get(), 0, 0));
  EXPECT_EQ(std::string_view(PQgetvalue(res.get(), 0, 0)), "1");
  EXPECT_EQ(std::stoi(PQgetvalue(res.get(), 0, 0)), 1);
}

TEST(ServerSmoke, MariadbSelectOne) {
  DBC_REQUIRE_ENV(spec, "DB_CLIENT_TEST_MYSQL");
  const std::optional<MysqlTarget> target = parse_mysql_target(*spec);
  ASSERT_TRUE(target.has_value())
      << "DB_CLIENT_TEST_MYSQL is not host:port:user:password:database: " << *spec;

  std::unique_ptr<MYSQL, MysqlDeleter> mysql(mysql_init(nullptr));
  ASSERT_NE(mysql, nullptr) << "mysql_init failed";
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  ASSERT_EQ(mysql_options(mysql.get(), MYSQL_OPT_PROTOCOL, &protocol), 0);
  const unsigned timeout = 10;
  ASSERT_EQ(mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout), 0);

  ASSERT_NE(mysql_real_connect(mysql.get(), target->host.c_str(), target->user.c_str(),
                               target->password.c_str(), target->database.c_str(),
                               target->port, nullptr, 0),
            nullptr)
      << "connecting to MariaDB at " << target->host << ":" << target->port
      << " failed: " << mysql_error(mysql.get());

  ASSERT_EQ(mysql_query(mysql.get(), "SELECT 1"), 0) << mysql_error(mysql.get());
  std::unique_ptr<MYSQL_RES, MysqlResultDeleter> res(mysql_store_result(mysql.get()));
  ASSERT_NE(res, nullptr) << mysql_error(mysql.get());
  ASSERT_EQ(mysql_num_rows(res.get()), 1u);
  ASSERT_EQ(mysql_num_fields(res.get()), 1u);
  MYSQL_ROW row = mysql_fetch_row(res.get());
  ASSERT_NE(row, nullptr) << mysql_error(mysql.get());
  ASSERT_NE(row[0], nullptr);
  EXPECT_EQ(std::string_view(row[0]), "1");
  EXPECT_EQ(std::stoi(row[0]), 1);
}

}  // namespace
