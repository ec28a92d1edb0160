// Smoke test of the test database servers: connects to the PostgreSQL and MariaDB servers
// named by DB_CLIENT_TEST_PG and DB_CLIENT_TEST_MYSQL (scripts/test-servers start prints them)
// with the plain client libraries, at the address the engine tests read from those variables.
// It checks the test set-up itself (the server answers as the named user in the named database,
// and refuses a wrong password, which the engines' login tests rely on), so that a failing
// engine test is not mistaken for a missing or misconfigured server.
//
// A variable that is not set skips its test, except under CI (CI=true), where it fails.

#include <gtest/gtest.h>

#include <libpq-fe.h>
#if __has_include(<mysql.h>)
#include <mysql.h>
#else
#include <mariadb/mysql.h>
#endif

#include <memory>
#include <string>
#include <string_view>

#include "testing/require_server.h"

namespace {

using db_client::test_servers::ServerKind;
using db_client::test_servers::ServerTarget;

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

using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;
using MysqlConn = std::unique_ptr<MYSQL, MysqlDeleter>;

PgConn pg_connect(const ServerTarget& target, const std::string& password) {
  const std::string port = std::to_string(target.port);
  const char* const keywords[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* const values[] = {target.host.c_str(), port.c_str(),           target.user.c_str(),
                                password.c_str(),      target.database.c_str(), "10", nullptr};
  return PgConn(PQconnectdbParams(keywords, values, 0));
}

// Connected or not: mysql_error says why not.
MysqlConn mysql_connect(const ServerTarget& target, const std::string& password, bool& connected) {
  MysqlConn mysql(mysql_init(nullptr));
  connected = false;
  if (!mysql) return mysql;
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  const unsigned timeout = 10;
  mysql_options(mysql.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  connected = mysql_real_connect(mysql.get(), target.host.c_str(), target.user.c_str(), password.c_str(),
                                 target.database.c_str(), target.port, nullptr, 0) != nullptr;
  return mysql;
}

TEST(ServerSmoke, PostgresAnswersAsTheNamedUserInTheNamedDatabase) {
  DBC_REQUIRE_SERVER(target, ServerKind::PostgreSQL);
  PgConn conn = pg_connect(target, target.password);
  ASSERT_NE(conn, nullptr) << "PQconnectdbParams returned null (out of memory)";
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK)
      << "connecting to PostgreSQL at " << target.host << ":" << target.port << " failed: " << PQerrorMessage(conn.get());

  std::unique_ptr<PGresult, PgResultDeleter> res(PQexec(conn.get(), "SELECT 1, current_user, current_database()"));
  ASSERT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(res.get());
  ASSERT_EQ(PQntuples(res.get()), 1);
  EXPECT_EQ(std::string_view(PQgetvalue(res.get(), 0, 0)), "1");
  EXPECT_EQ(PQgetvalue(res.get(), 0, 1), target.user);
  EXPECT_EQ(PQgetvalue(res.get(), 0, 2), target.database.empty() ? target.user : target.database);
}

TEST(ServerSmoke, PostgresRefusesAWrongPassword) {
  DBC_REQUIRE_SERVER(target, ServerKind::PostgreSQL);
  PgConn conn = pg_connect(target, target.password + "-wrong");
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
  EXPECT_NE(std::string_view(PQerrorMessage(conn.get())).find("password authentication failed"), std::string_view::npos)
      << PQerrorMessage(conn.get());
}

TEST(ServerSmoke, MariadbAnswersAsTheNamedUserInTheNamedDatabase) {
  DBC_REQUIRE_SERVER(target, ServerKind::MySQL);
  bool connected = false;
  MysqlConn mysql = mysql_connect(target, target.password, connected);
  ASSERT_NE(mysql, nullptr) << "mysql_init failed";
  ASSERT_TRUE(connected) << "connecting to MariaDB at " << target.host << ":" << target.port
                         << " failed: " << mysql_error(mysql.get());

  ASSERT_EQ(mysql_query(mysql.get(), "SELECT 1, CURRENT_USER(), DATABASE()"), 0) << mysql_error(mysql.get());
  std::unique_ptr<MYSQL_RES, MysqlResultDeleter> res(mysql_store_result(mysql.get()));
  ASSERT_NE(res, nullptr) << mysql_error(mysql.get());
  ASSERT_EQ(mysql_num_rows(res.get()), 1u);
  MYSQL_ROW row = mysql_fetch_row(res.get());
  ASSERT_NE(row, nullptr) << mysql_error(mysql.get());
  EXPECT_EQ(std::string_view(row[0]), "1");
  EXPECT_TRUE(std::string_view(row[1]).starts_with(target.user + "@")) << row[1];
  if (target.database.empty()) {
    EXPECT_EQ(row[2], nullptr);
  } else {
    EXPECT_EQ(row[2], target.database);
  }
}

TEST(ServerSmoke, MariadbRefusesAWrongPassword) {
  DBC_REQUIRE_SERVER(target, ServerKind::MySQL);
  bool connected = false;
  MysqlConn mysql = mysql_connect(target, target.password + "-wrong", connected);
  ASSERT_NE(mysql, nullptr) << "mysql_init failed";
  EXPECT_FALSE(connected);
  EXPECT_EQ(mysql_errno(mysql.get()), 1045u) << mysql_error(mysql.get());  // access denied
}

}  // namespace
