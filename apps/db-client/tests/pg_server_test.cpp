// The PostgreSQL engine against a real server (DB_CLIENT_TEST_PG, from scripts/test-servers):
// connecting, statements, values as the server produces them, the catalogue and cancellation.
// Every test works in its own uniquely named database or with session-local objects, so the
// tests can share a server with others running in parallel.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine_pg/pg_catalog.h"
#include "engine_pg/pg_connection.h"
#include "engine/type_class.h"
#include "session/session.h"
#include "testing/pg_reference_catalog.h"
#include "testing/require_server.h"

namespace db_client {
namespace {

using Server = test_servers::ServerTarget;
using test_servers::ServerKind;

// Builds a name from the prefix, the process id, a process-wide counter and a random number below
// 100000. The counter keeps names apart within one process, the pid keeps them apart across
// parallel processes, and the random part covers a reused pid. For example, prefix "dbc_pg_", pid
// 4242, counter 0 and random 17 give "dbc_pg_4242_0_17". Callers splice the result into SQL
// unquoted, so the prefix must be lowercase for the name to survive folding.
std::string unique_name(const char* prefix) {
  // Static and atomic, so each call in the process takes a different value even when tests run on
  // several threads.
  static std::atomic<int> counter{0};
  std::random_device rd;
  return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(rd() % 100000);
}

// Starts from the shared server's PostgreSQL profile pointed at `database` and replaces only the
// user. The password is never part of the profile: callers pass it separately to connect_postgres
// or Session::remember_password.
ConnectionProfile profile_of(const Server& s, const std::string& database, const std::string& user) {
  ConnectionProfile p = test_servers::server_profile(s, ServerKind::PostgreSQL, database);
  p.user = user;
  return p;
}

// A plain libpq session for setting fixtures up, independent of the engine under test.
class Admin {
 public:
  // The keyword and value arrays are parallel and end in nullptr, as PQconnectdbParams requires.
  // `port` is a named local so its c_str stays valid for the whole call. With expand_dbname 0,
  // `database` is taken as a plain name and never parsed as a connection string. A failed connect
  // does not throw; callers check ok() and read error().
  Admin(const Server& s, const std::string& database, const std::string& user, const std::string& password) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const std::string port = std::to_string(s.port);
    const char* values[] = {s.host.c_str(), port.c_str(), user.c_str(), password.c_str(), database.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    // A no-op notice processor, so server NOTICE messages (for example from DROP ... IF EXISTS on
    // a missing object) print nothing into the test output.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  // Owns conn_. owner() returns an Admin prvalue, so guaranteed elision builds it in place and
  // only one destructor ever finishes each connection.
  ~Admin() { PQfinish(conn_); }
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const { return PQerrorMessage(conn_); }
  PGconn* get() const { return conn_; }
  // Runs a script; returns the error text, empty on success.
  std::string exec(const std::string& sql) {
    // PQexec runs every statement of a script in one round trip but returns only the last result.
    // An error stops the script at that statement, and its message is the one returned here.
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    // Only these two statuses count as success, so a COPY or any other state is returned as its
    // error text. Callers compare the result with "" in EXPECT_EQ, so the server's message appears
    // in the failure output.
    std::string error = (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) ? "" : PQresultErrorMessage(r);
    // The message is copied into `error` before PQclear, because the pointer from
    // PQresultErrorMessage points into the result being freed.
    PQclear(r);
    return error;
  }

 private:
  PGconn* conn_;
};

// A database of its own for one test, dropped at the end together with any roles it made.
class TestDatabase {
 public:
  // Members initialize in declaration order: server_, then admin_ (connected to the server's own
  // database, since the test database does not exist yet), then name_. CREATE DATABASE must run
  // outside a transaction block, and the single-statement exec runs it that way. The unquoted name
  // folds to lowercase, and unique_name's output already is lowercase.
  explicit TestDatabase(const Server& s) : server_(s), admin_(s, s.database, s.user, s.password), name_(unique_name("dbc_pg_")) {
    EXPECT_TRUE(admin_.ok()) << admin_.error();
    EXPECT_EQ(admin_.exec("CREATE DATABASE " + name_), "");
  }
  ~TestDatabase() {
    // WITH (FORCE) ends any session still connected to the test database, such as a Session or
    // engine connection that a failed test never closed, so the drop does not fail on them. Roles
    // are dropped afterwards because privileges granted inside the database depend on them until
    // the database is gone. Errors here are ignored.
    admin_.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    for (const auto& role : roles_) admin_.exec("DROP ROLE IF EXISTS " + role);
  }
  const std::string& name() const { return name_; }
  // A fresh session as the server user inside the test database itself, unlike admin_, which sits
  // in the server's main database. Fixtures are created through it so they land in this database.
  Admin owner() const { return Admin(server_, name_, server_.user, server_.password); }
  std::string make_role(const std::string& password) {
    std::string role = unique_name("dbc_pg_role_");
    // password_encryption is set in the same admin session just before CREATE ROLE, so the role's
    // password is stored as a SCRAM verifier and logins as this role authenticate by SCRAM. The
    // password is spliced between single quotes, so it must contain no quote. Each role is
    // remembered for the destructor.
    EXPECT_EQ(admin_.exec("SET password_encryption = 'scram-sha-256'; CREATE ROLE " + role + " LOGIN PASSWORD '" +
                          password + "'"),
              "");
    roles_.push_back(role);
    return role;
  }
  // Connects the engine under test to this database. On failure it records a non-fatal failure and
  // returns null; callers follow with ASSERT_TRUE on the pointer.
  std::unique_ptr<EngineConnection> connect_as(const std::string& user, const std::string& password) {
    auto c = connect_postgres(profile_of(server_, name_, user), password);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : nullptr;
  }

 private:
  Server server_;
  Admin admin_;
  std::string name_;
  std::vector<std::string> roles_;
};

// The engine connection to the server's own database, for tests that create only temporary or
// session-local objects.
std::unique_ptr<EngineConnection> connect_main(const Server& s) {
  auto c = connect_postgres(profile_of(s, s.database, s.user), s.password);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

// On failure this returns an empty QueryResult after recording the error. A following rows.at(0)
// then throws std::out_of_range, which gtest reports as a failure of the test instead of crashing
// it.
QueryResult run_ok(EngineConnection& c, const std::string& sql) {
  auto r = run_statement(c, sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error());
  return r ? *r : QueryResult{};
}

// ---------------------------------------------------------------------------------------------
// Connecting

TEST(PgConnect, PasswordUserOverScramWrongPasswordAndDeadPort) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  // A password containing a space checks that the value reaches the server unsplit.
  const std::string role = db.make_role("s3cret pass");
  {
    // The inner scope closes this connection before the failing attempts below.
    auto c = db.connect_as(role, "s3cret pass");
    ASSERT_TRUE(c);
    // The engine is expected to set application_name on every connection it opens.
    EXPECT_EQ(run_ok(*c, "SELECT current_user").rows.at(0).at(0), CellValue::text(role));
    EXPECT_EQ(run_ok(*c, "SELECT current_setting('application_name')").rows.at(0).at(0),
              CellValue::text("vesk-db-client"));
  }
  // A wrong password should give the server's wording and the Authentication kind, with the
  // SQLSTATE code stripped from the text.
  auto wrong = connect_postgres(profile_of(server, db.name(), role), "not it");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("password authentication failed"), std::string::npos) << wrong.error();
  EXPECT_EQ(wrong.error().find("28P01"), std::string::npos) << wrong.error();
  EXPECT_EQ(wrong.error().kind(), ErrorKind::Authentication);
  // An empty password counts as an authentication failure too, not a connection failure.
  auto none = connect_postgres(profile_of(server, db.name(), role), "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), ErrorKind::Authentication) << none.error();

  // A database that does not exist is a Connection failure, so the kind separates bad credentials
  // from a bad target.
  auto missing = connect_postgres(profile_of(server, "dbc_no_such_database_here", server.user), server.password);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().kind(), ErrorKind::Connection);

  // A port nobody listens on: take a free one from the kernel and close it again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  // The database and user "x" never reach any server; only the host and port matter here.
  ConnectionProfile dead = profile_of(server, "x", "x");
  dead.host = "127.0.0.1";
  dead.port = ntohs(addr.sin_port);
  // The refusal must come back in well under the 11-second bound, so a connect to a closed port
  // must fail fast instead of waiting out a timeout. The message must name the port it tried.
  const auto start = std::chrono::steady_clock::now();
  auto refused = connect_postgres(dead, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
  EXPECT_NE(refused.error().find(std::to_string(dead.port)), std::string::npos) << refused.error();
}

// A refused connect's kind comes from the server's SQLSTATE in libpq's verbose text, whatever the
// language of the words around it; the text shown loses the code and the source location.
TEST(PgConnect, TheKindOfARefusalComesFromItsCode) {
  // `verbose` is the text as libpq gives it in verbose mode, `password_needed` is the flag passed
  // along with it, `shown` is the text the user should see and `kind` is the expected
  // classification.
  struct Case {
    const char* verbose;
    bool password_needed;
    const char* shown;
    ErrorKind kind;
  };
  // Traced: in each case the SQLSTATE and the colon after it are removed from after "FATAL:  ",
  // the English "LOCATION:" line is dropped, and a trailing newline is cut. In the German case the
  // localized location line stays in the shown text. Codes 28P01 and 28000 map to Authentication
  // and 3D000 maps to Connection. With no code, password_needed alone decides: true gives
  // Authentication, false gives Connection.
  const Case cases[] = {
      {"Verbindung zum Server auf »h«, Port 5432 fehlgeschlagen: FATAL:  28P01: Passwort-Authentifizierung für "
       "Benutzer »u« fehlgeschlagen\nORT:  auth_failed, auth.c:334\n",
       false,
       "Verbindung zum Server auf »h«, Port 5432 fehlgeschlagen: FATAL:  Passwort-Authentifizierung für Benutzer »u« "
       "fehlgeschlagen\nORT:  auth_failed, auth.c:334",
       ErrorKind::Authentication},
      {"connection to server at \"h\", port 5432 failed: FATAL:  28000: no pg_hba.conf entry for host \"x\"\n"
       "LOCATION:  ClientAuthentication, auth.c:531\n",
       false, "connection to server at \"h\", port 5432 failed: FATAL:  no pg_hba.conf entry for host \"x\"",
       ErrorKind::Authentication},
      {"connection to server at \"h\", port 5432 failed: FATAL:  3D000: database \"x\" does not exist\n"
       "LOCATION:  InitPostgres, postinit.c:948\n",
       false, "connection to server at \"h\", port 5432 failed: FATAL:  database \"x\" does not exist",
       ErrorKind::Connection},
      {"connection to server at \"h\", port 5432 failed: fe_sendauth: no password supplied\n", true,
       "connection to server at \"h\", port 5432 failed: fe_sendauth: no password supplied", ErrorKind::Authentication},
      {"connection to server at \"h\", port 1 failed: Connection refused\n", false,
       "connection to server at \"h\", port 1 failed: Connection refused", ErrorKind::Connection},
  };
  // EngineError compares equal to a plain string, so the first check covers the text and the
  // second covers the kind.
  for (const auto& c : cases) {
    const EngineError error = pg_connect_error(c.verbose, c.password_needed);
    EXPECT_EQ(error, c.shown);
    EXPECT_EQ(error.kind(), c.kind) << c.verbose;
  }
}

// ---------------------------------------------------------------------------------------------
// Statements

TEST(PgStatements, RefusalsCommandsAndAffectedRows) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  auto c = db.connect_as(server.user, server.password);
  ASSERT_TRUE(c);
  // The text every multi-statement refusal must start with.
  const std::string prefix = "Only one SQL statement at a time is supported: ";

  // Two statements in one text are refused with the prefix instead of the server's message.
  auto two = run_statement(*c, "SELECT 1; SELECT 2");
  ASSERT_FALSE(two.has_value());
  EXPECT_TRUE(two.error().starts_with(prefix)) << two.error();

  // Only several statements get the prefix: a syntax error (even with a semicolon inside a
  // literal, a quoted name, a dollar quote or a comment) or a missing table is the server's text.
  for (const char* sql : {"SELEC 1", "SELEC ';x'", "SELEC \";x\"", "SELEC $q$;x$q$", "SELEC 1 /* ; x */",
                          "SELEC 1 -- ; x\n", "SELEC 1;", "SELEC E'\\';x'"}) {
    auto misspelt = run_statement(*c, sql);
    ASSERT_FALSE(misspelt.has_value()) << sql;
    EXPECT_TRUE(misspelt.error().starts_with("ERROR:  syntax error at or near \"SELEC\"")) << misspelt.error();
  }
  auto missing = run_statement(*c, "SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("ERROR:  relation \"no_such_table\" does not exist")) << missing.error();
  // A semicolon inside an earlier literal must not hide the real separator after it.
  auto two_after_a_literal = run_statement(*c, "SELECT ';'; SELECT 2");
  ASSERT_FALSE(two_after_a_literal.has_value());
  EXPECT_TRUE(two_after_a_literal.error().starts_with(prefix)) << two_after_a_literal.error();

  // Surrounding whitespace is accepted. A DDL statement reports zero affected rows and no result
  // set.
  const QueryResult created = run_ok(*c, "  CREATE TABLE t (id int PRIMARY KEY, v text)\n");
  EXPECT_EQ(created.affected_rows, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(created.has_result_set);
  EXPECT_EQ(run_ok(*c, "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')").affected_rows,
            std::optional<std::uint64_t>(4));
  // The UPDATE's WHERE id <= 3 matches three of the four inserted rows, so the count is 3.
  const QueryResult updated = run_ok(*c, "UPDATE t SET v = v || '!' WHERE id <= 3");
  EXPECT_EQ(updated.affected_rows, std::optional<std::uint64_t>(3));
  EXPECT_FALSE(updated.has_result_set);

  // A failed statement leaves the connection usable; COPY to or from the client is refused with
  // the reason before it runs, COPY of a query's rows included.
  EXPECT_FALSE(run_statement(*c, "SELECT * FROM no_such_table").has_value());
  auto copied_out = run_statement(*c, "copy (SELECT * FROM t) to stdout with (format csv)");
  ASSERT_FALSE(copied_out.has_value());
  EXPECT_EQ(copied_out.error(), kCopyToStdoutRefused);
  auto copied_in = run_statement(*c, "COPY t FROM STDIN");
  ASSERT_FALSE(copied_in.has_value());
  EXPECT_EQ(copied_in.error(), kCopyFromStdinRefused);

  // A query that matches nothing still has a result set and its column names but no affected-row
  // count. This separates an empty query from a command.
  const QueryResult empty = run_ok(*c, "SELECT id FROM t WHERE false");
  EXPECT_TRUE(empty.has_result_set);
  EXPECT_EQ(empty.columns, std::vector<std::string>{"id"});
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_FALSE(empty.affected_rows.has_value());
}

// The command tag says what the server did: a COMMIT of a transaction an error aborted rolls it
// back, and that is a failure whatever the statement's text was.
TEST(PgStatements, ACommitThatRolledBackCarriesTheFailureNotice) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  auto c = db.connect_as(server.user, server.password);
  ASSERT_TRUE(c);
  run_ok(*c, "CREATE TABLE kept (n int)");
  // The notice text a COMMIT or END is expected to carry when the server rolled the transaction
  // back.
  const std::optional<std::string> rolled_back(kRolledBackNotice);
  // `end` is the statement that closes the transaction, `fail_first` makes a statement fail before
  // it, `notice` is the expected failure_notice, and `rows_after` is the count left in `kept`.
  struct Case {
    const char* end;
    bool fail_first;
    std::optional<std::string> notice;
    std::int64_t rows_after;
  };
  // After a failure, COMMIT, END and a COMMIT with a trailing comment all carry the notice and
  // keep no row. ROLLBACK after a failure does what was asked, so it carries no notice. A COMMIT
  // with no failure keeps the one inserted row.
  const Case cases[] = {
      {"COMMIT", true, rolled_back, 0},   {"END", true, rolled_back, 0}, {"commit /* x */", true, rolled_back, 0},
      {"ROLLBACK", true, std::nullopt, 0}, {"COMMIT", false, std::nullopt, 1},
  };
  for (const auto& k : cases) {
    // Runs outside any transaction, because the previous case ended its transaction, so each case
    // starts from an empty table.
    run_ok(*c, "TRUNCATE kept");
    run_ok(*c, "BEGIN");
    run_ok(*c, "INSERT INTO kept VALUES (1)");
    if (k.fail_first) {
      // The division by zero aborts the transaction, and the connection is still inside a
      // transaction block afterwards.
      EXPECT_FALSE(run_statement(*c, "SELECT 1 / 0").has_value());
    }
    EXPECT_TRUE(c->in_transaction());
    // run_ok requires the closing statement itself to succeed. The rollback is reported through
    // failure_notice on a successful result, not as an error.
    const QueryResult ended = run_ok(*c, k.end);
    EXPECT_EQ(ended.failure_notice, k.notice) << k.end;
    EXPECT_FALSE(c->in_transaction()) << k.end;
    EXPECT_EQ(run_ok(*c, "SELECT count(*) FROM kept").rows.at(0).at(0), CellValue::integer(k.rows_after)) << k.end;
  }
}

TEST(PgStatements, RowLimitAndLateErrors) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_main(server);
  ASSERT_TRUE(c);
  // Exactly 1000 rows fit and are not marked truncated.
  const QueryResult exact = run_ok(*c, "SELECT g FROM generate_series(1, 1000) g");
  EXPECT_EQ(exact.rows.size(), 1000u);
  EXPECT_FALSE(exact.truncated);
  // 5000 rows keep the first 1000 and set truncated. The last kept row holding 1000 shows they
  // arrive in server order.
  const QueryResult over = run_ok(*c, "SELECT g, 'x' AS s FROM generate_series(1, 5000) g");
  EXPECT_EQ(over.rows.size(), 1000u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back().at(0), CellValue::integer(1000));

  // The statement fails after the kept rows: that is a failure, not a short result.
  auto late = run_statement(*c, "SELECT 1 / (1500 - g) FROM generate_series(1, 2000) g");
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().find("division by zero"), std::string::npos) << late.error();
  EXPECT_EQ(run_ok(*c, "SELECT 7").rows.at(0).at(0), CellValue::integer(7));
}

// ---------------------------------------------------------------------------------------------
// Values as the server produces them

TEST(PgValues, UserTypesAreShownByName) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  auto c = db.connect_as(server.user, server.password);
  ASSERT_TRUE(c);
  // Enum and domain types are created in this database, so their type ids are not built-in ones.
  run_ok(*c, "CREATE TYPE mood AS ENUM ('happy', 'sad')");
  run_ok(*c, "CREATE DOMAIN short_text AS text CHECK (length(VALUE) < 10)");
  // Each user type comes back as text. The enum array arrives in PostgreSQL's array literal form
  // "{happy}".
  const QueryResult r = run_ok(*c, "SELECT 'sad'::mood, ARRAY['happy'::mood], 'hi'::short_text");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], CellValue::text("sad"));
  EXPECT_EQ(r.rows[0][1], CellValue::text("{happy}"));
  EXPECT_EQ(r.rows[0][2], CellValue::text("hi"));
  // The looked-up type stays known; the statement still runs as written.
  EXPECT_EQ(run_ok(*c, "SELECT 'happy'::mood, 5").rows.at(0).at(1), CellValue::integer(5));
}

TEST(PgValues, RandomNumericsMatchTheServersText) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_main(server);
  ASSERT_TRUE(c);
  // Each query returns a numeric and the server's own text cast of it. The sets cover random
  // magnitudes from about 1e-30 to 1e30 rounded to -5 through 34 digits, values assembled from
  // digit strings with up to 14 fractional digits and leading zeros, powers of ten applied in two
  // steps, and small powers scaled by 1e10. The last query adds the special values, zeros that
  // keep their scale, and a value too long for a double.
  const std::vector<std::string> queries = {
      "SELECT x, x::text FROM (SELECT round(((random() - 0.5) * 10 ^ (random() * 60 - 30))::numeric, "
      "(random() * 40)::int - 5) AS x FROM generate_series(1, 1000)) s",
      "SELECT x, x::text FROM (SELECT ((CASE WHEN random() < 0.5 THEN '-' ELSE '' END) || "
      "floor(random() * 10 ^ (random() * 18))::bigint::text || '.' || "
      "lpad(floor(random() * 1e12)::bigint::text, (random() * 14)::int, '0'))::numeric AS x "
      "FROM generate_series(1, 1000)) s",
      "SELECT x, x::text FROM (SELECT (floor(random() * 1e6)::bigint * 10 ^ ((random() * 30)::int))::numeric "
      "* 10 ^ (-(random() * 40)::int)::numeric AS x FROM generate_series(1, 1000)) s",
      "SELECT x, x::text FROM (SELECT round((random() * 2 - 1)::numeric ^ (random() * 5)::int * 1e10, "
      "(random() * 20)::int) AS x FROM generate_series(1, 1000)) s",
      "SELECT x, x::text FROM unnest(ARRAY['NaN', 'Infinity', '-Infinity', '0', '0.000', '-0.0001', "
      "'10000', '9999.9999', '1e-30', '123456789012345678901234567890.123456789']::numeric[]) x",
  };
  // Four random queries give 1000 rows each and the fixed array gives 10 more. Reaching 4000 shows
  // the loop ran over real rows, not over empty results.
  std::size_t compared = 0;
  for (const auto& q : queries) {
    const QueryResult r = run_ok(*c, q);
    for (const auto& row : r.rows) {
      // ASSERT stops at the first mismatch, so one bad conversion does not flood the output with
      // thousands of failures.
      ASSERT_EQ(row.at(0).display_text(), row.at(1).display_text());
      ++compared;
    }
  }
  EXPECT_GE(compared, 4000u);
}

// Floats read in binary and in the text form give the same cell, and its text reads back to the
// very same value (in single precision for float4).
TEST(PgValues, FloatsReadBackExactly) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_main(server);
  ASSERT_TRUE(c);
  // 500 random rows come first, then 7 fixed doubles in the array's order with f fixed at 1.5. The
  // table has 507 rows, and rows 500 to 506 hold 0, -0, 1, 1e20, 1e-7, 5e-324 and the largest
  // finite double.
  run_ok(*c,
         "CREATE TEMP TABLE floats AS SELECT (random() - 0.5) * 10 ^ (random() * 80 - 40) AS d, "
         "((random() - 0.5) * 10 ^ (random() * 60 - 30))::float4 AS f FROM generate_series(1, 500) UNION ALL "
         "SELECT v, 1.5::float4 FROM unnest(ARRAY[0, '-0', 1, 1e20, 1e-7, 5e-324, 1.7976931348623157e308]::float8[]) v");
  const QueryResult binary = run_ok(*c, "SELECT d, f FROM floats");
  // The extra NULL inet column is the only difference from the query above. The two readings are
  // the binary and text paths the comment above names, and each cell must be equal in both.
  const QueryResult text = run_ok(*c, "SELECT d, f, NULL::inet FROM floats");
  ASSERT_EQ(binary.rows.size(), 507u);
  ASSERT_EQ(text.rows.size(), binary.rows.size());
  for (std::size_t i = 0; i < binary.rows.size(); ++i) {
    const CellValue& d = binary.rows[i].at(0);
    const CellValue& f = binary.rows[i].at(1);
    EXPECT_EQ(text.rows[i].at(0), d);
    EXPECT_EQ(text.rows[i].at(1), f);
    const std::string d_text = d.display_text();
    // The displayed text must parse back to the identical double. The signbit check catches -0,
    // which compares equal to 0 under ==.
    EXPECT_EQ(std::strtod(d_text.c_str(), nullptr), d.as_float()) << d_text;
    EXPECT_EQ(std::signbit(std::strtod(d_text.c_str(), nullptr)), std::signbit(d.as_float())) << d_text;
    const std::string f_text = f.display_text();
    // A float4 needs only single-precision digits. Parsing with strtof and widening must give the
    // stored value.
    EXPECT_EQ(static_cast<double>(std::strtof(f_text.c_str(), nullptr)), f.as_float()) << f_text;
  }
  // Rows 503 to 505, traced from the fixture: exponent form with at least two exponent digits and
  // the shortest digits that read back, down to the smallest subnormal 5e-324.
  EXPECT_EQ(binary.rows[503].at(0).display_text(), "1e+20");
  EXPECT_EQ(binary.rows[504].at(0).display_text(), "1e-07");
  EXPECT_EQ(binary.rows[505].at(0).display_text(), "5e-324");
}

// ---------------------------------------------------------------------------------------------
// Catalogue

// The per-table foreign-key statement has no ORDER BY, so only its rows, not their order, are
// fixed; everything else must match in order.
void sort_foreign_keys(Catalog& catalog) {
  for (auto& s : catalog.schemas) {
    for (auto& t : s.tables) {
      // A projection onto the (column, referenced_table, referenced_column) tuple with the default
      // ranges comparator. Sorting both sides makes their order irrelevant while their contents
      // must still match.
      std::ranges::sort(t.foreign_keys, {}, [](const ForeignKeyInfo& f) {
        return std::tie(f.column, f.referenced_table, f.referenced_column);
      });
    }
  }
}

// `reference` is the catalogue read table by table (testing/pg_reference_catalog.h).
void expect_same_catalog(Catalog actual, Expected<Catalog> reference) {
  ASSERT_TRUE(reference.has_value()) << reference.error();
  Catalog& expected = *reference;
  sort_foreign_keys(actual);
  sort_foreign_keys(expected);
  // Sizes are asserted before indexing, so a length mismatch stops the comparison instead of
  // reading past the end.
  ASSERT_EQ(actual.schemas.size(), expected.schemas.size());
  for (std::size_t s = 0; s < actual.schemas.size(); ++s) {
    const auto& a = actual.schemas[s];
    const auto& e = expected.schemas[s];
    ASSERT_EQ(a.name, e.name);
    ASSERT_EQ(a.tables.size(), e.tables.size()) << a.name;
    for (std::size_t t = 0; t < a.tables.size(); ++t) {
      // Labels every failure inside this table's checks with schema.table.
      SCOPED_TRACE(a.name + "." + e.tables[t].name);
      EXPECT_EQ(a.tables[t].name, e.tables[t].name);
      EXPECT_EQ(a.tables[t].is_view, e.tables[t].is_view);
      // A table the role may not count (or not counted within the budget) shows the statistics'
      // estimate, marked, once the server has gathered statistics for it; the reference reading
      // counts what it can and has nothing to compare that with.
      if (!a.tables[t].row_count_estimated) EXPECT_EQ(a.tables[t].row_count, e.tables[t].row_count);
      // Whole column, key and index lists are compared element by element with ==.
      EXPECT_TRUE(a.tables[t].columns == e.tables[t].columns);
      EXPECT_TRUE(a.tables[t].foreign_keys == e.tables[t].foreign_keys);
      EXPECT_TRUE(a.tables[t].indexes == e.tables[t].indexes);
    }
  }
}

// Two schemas with keys of every shape, a view, odd names and a table the reader may not count.
constexpr const char* kCatalogFixture = R"sql(
CREATE SCHEMA b;
CREATE SCHEMA a;
CREATE TABLE a.users (id serial PRIMARY KEY, email varchar(200) NOT NULL UNIQUE, name text DEFAULT 'anon',
                      created timestamptz DEFAULT now(), score numeric(10, 2), flags bool[]);
CREATE TABLE a.orders (id bigint, line int, user_id int REFERENCES a.users(id), total double precision,
                       PRIMARY KEY (id, line));
CREATE INDEX orders_user_total ON a.orders (user_id, total DESC);
CREATE INDEX orders_expr ON a.orders ((total * 2));
CREATE TABLE a.shipments (order_id bigint, order_line int, note text,
                          FOREIGN KEY (order_id, order_line) REFERENCES a.orders (id, line));
CREATE VIEW a.big_orders AS SELECT * FROM a.orders WHERE total > 100;
CREATE TABLE a."Odd ""Name""" ("Col ""1""" int PRIMARY KEY, "UPPER" text);
CREATE TYPE a.mood AS ENUM ('sad', 'ok');
CREATE DOMAIN a.positive AS int NOT NULL CHECK (VALUE > 0);
CREATE TABLE a.made (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, seq int GENERATED BY DEFAULT AS IDENTITY,
                     price numeric(10, 2), doubled numeric GENERATED ALWAYS AS (price * 2) STORED, mood a.mood,
                     qty a.positive, tags integer[]);
CREATE INDEX made_partial ON a.made (mood, mood) INCLUDE (price) WHERE seq > 1;
CREATE MATERIALIZED VIEW a.made_summary AS SELECT mood, count(*) AS n FROM a.made GROUP BY mood;
CREATE TABLE b.secret (k int PRIMARY KEY, v bytea);
CREATE TABLE b.refs (id int PRIMARY KEY, user_id int REFERENCES a.users(id) ON DELETE CASCADE,
                     secret_k int REFERENCES b.secret(k));
CREATE UNIQUE INDEX refs_pair ON b.refs (secret_k, user_id);
CREATE TABLE b.parted (id int, at date, PRIMARY KEY (id, at)) PARTITION BY RANGE (at);
CREATE TABLE b.parted_2024 PARTITION OF b.parted FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
INSERT INTO a.users (email) SELECT 'u' || g || '@x' FROM generate_series(1, 5) g;
INSERT INTO a.orders VALUES (1, 1, 1, 50), (1, 2, 2, 150), (2, 1, 3, 500);
INSERT INTO b.secret VALUES (1, '\x00'), (2, NULL);
INSERT INTO b.parted VALUES (1, '2024-05-01');
)sql";

// The reader may select everything in schema a, including views. In schema b it may select refs
// and the partitioned table with its partition, but it has only INSERT on b.secret, so secret is
// listed and cannot be counted.
std::string grant_reader(const std::string& role) {
  return "GRANT USAGE ON SCHEMA a, b TO " + role + "; GRANT SELECT ON ALL TABLES IN SCHEMA a TO " + role +
         "; GRANT SELECT ON b.refs, b.parted, b.parted_2024 TO " + role + "; GRANT INSERT ON b.secret TO " + role + ";";
}

TEST(PgCatalog, SchemasTablesKeysIndexesAndCounts) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  Admin owner = db.owner();
  ASSERT_EQ(owner.exec(kCatalogFixture), "");
  const std::string reader = db.make_role("reader pass");
  ASSERT_EQ(owner.exec(grant_reader(reader)), "");

  auto c = db.connect_as(server.user, server.password);
  ASSERT_TRUE(c);
  // Loaded as the server user, which can count every table.
  auto catalog = load_catalog(*c);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // Only a and b are expected. Schema a comes first although b was created first, and public,
  // which holds nothing here, is not listed.
  ASSERT_EQ(catalog->schemas.size(), 2u);
  EXPECT_EQ(catalog->schemas[0].name, "a");
  EXPECT_EQ(catalog->schemas[1].name, "b");
  // Pointers into *catalog stay valid because the catalogue is never modified afterwards;
  // expect_same_catalog works on its own copy.
  std::map<std::string, const TableStructure*> by_name;
  for (const auto& s : catalog->schemas) {
    for (const auto& t : s.tables) by_name[s.name + "." + t.name] = &t;
  }
  ASSERT_TRUE(by_name.contains("a.big_orders"));
  EXPECT_TRUE(by_name["a.big_orders"]->is_view);
  // Views carry no count. Five users were inserted, the empty quoted-name table counts 0 rather
  // than no value, and the partitioned table counts the row stored in its partition.
  EXPECT_FALSE(by_name["a.big_orders"]->row_count.has_value());
  EXPECT_EQ(by_name["a.users"]->row_count, std::optional<std::int64_t>(5));
  EXPECT_EQ(by_name["a.Odd \"Name\""]->row_count, std::optional<std::int64_t>(0));
  EXPECT_EQ(by_name["b.parted"]->row_count, std::optional<std::int64_t>(1));

  const auto& users = *by_name["a.users"];
  ASSERT_EQ(users.columns.size(), 6u);
  EXPECT_EQ(users.columns[0].name, "id");
  EXPECT_TRUE(users.columns[0].primary_key);
  EXPECT_TRUE(users.columns[0].not_null);
  EXPECT_EQ(users.columns[0].data_type, "integer");
  // The default is the server's text of the expression, including the sequence created for serial.
  EXPECT_EQ(users.columns[0].default_value, std::optional<std::string>("nextval('a.users_id_seq'::regclass)"));
  EXPECT_EQ(users.columns[1].data_type, "character varying(200)");
  EXPECT_FALSE(users.columns[2].not_null);
  EXPECT_EQ(users.columns[4].data_type, "numeric(10,2)");
  EXPECT_EQ(users.columns[5].data_type, "boolean[]");
  // Indexes are ordered by name, so users_email_key comes before users_pkey. The index behind the
  // UNIQUE constraint is marked unique.
  EXPECT_EQ(users.indexes, (std::vector<IndexInfo>{{"users_email_key", {"email"}, true}, {"users_pkey", {"id"}, true}}));

  const auto& orders = *by_name["a.orders"];
  EXPECT_TRUE(orders.columns[0].primary_key && orders.columns[1].primary_key && !orders.columns[2].primary_key);
  EXPECT_EQ(orders.foreign_keys, (std::vector<ForeignKeyInfo>{{"user_id", "users", "id"}}));
  // The expression index shows the server's text of its expression. The DESC on total does not
  // appear in the column list.
  EXPECT_EQ(orders.indexes, (std::vector<IndexInfo>{{"orders_expr", {"(total * 2::double precision)"}, false},
                                                    {"orders_pkey", {"id", "line"}, true},
                                                    {"orders_user_total", {"user_id", "total"}, false}}));
  // Types by their own names, identity and generated columns, a partial index with INCLUDE
  // columns and a repeated column, and a materialized view listed as a view.
  const auto& made = *by_name["a.made"];
  ASSERT_EQ(made.columns.size(), 7u);
  // Identity columns show their kind in place of a default, and a stored generated column shows
  // "generated always as (" followed by its expression.
  EXPECT_EQ(made.columns[0].default_value, "generated always as identity");
  EXPECT_EQ(made.columns[1].default_value, "generated by default as identity");
  ASSERT_TRUE(made.columns[3].default_value.has_value());
  EXPECT_TRUE(made.columns[3].default_value->starts_with("generated always as (")) << *made.columns[3].default_value;
  EXPECT_EQ(made.columns[4].data_type, "a.mood");
  EXPECT_EQ(made.columns[5].data_type, "a.positive");
  // The domain's NOT NULL makes the column not_null although the column itself declares none.
  EXPECT_TRUE(made.columns[5].not_null) << "NOT NULL from the domain";
  EXPECT_EQ(made.columns[6].data_type, "integer[]");
  // The fields, in order: name, key columns (the repeated mood is kept twice), unique, INCLUDE
  // columns and predicate. made_partial sorts before made_pkey, so it is at index 0.
  IndexInfo partial{"made_partial", {"mood", "mood"}, false, {"price"}, "seq > 1"};
  EXPECT_EQ(made.indexes.at(0), partial);
  EXPECT_EQ(made.row_count, std::optional<std::int64_t>(0));
  ASSERT_TRUE(by_name.contains("a.made_summary"));
  // A materialized view is listed as a view, without a count but with its two columns.
  EXPECT_TRUE(by_name["a.made_summary"]->is_view);
  EXPECT_FALSE(by_name["a.made_summary"]->row_count.has_value());
  EXPECT_EQ(by_name["a.made_summary"]->columns.size(), 2u);
  const auto& refs = *by_name["b.refs"];
  // One key refers across schemas to a.users. refs_pair sorts before refs_pkey.
  EXPECT_EQ(refs.foreign_keys.size(), 2u);
  EXPECT_EQ(refs.indexes.at(0), (IndexInfo{"refs_pair", {"secret_k", "user_id"}, true}));

  // The owner's view must agree with the reference read through the owner's own libpq session.
  expect_same_catalog(*catalog, test_servers::pg_reference_catalog(owner.get()));

  // A reader with SELECT rights only: the table it may not count is listed with its columns.
  auto rc = db.connect_as(reader, "reader pass");
  ASSERT_TRUE(rc);
  auto read = load_catalog(*rc);
  ASSERT_TRUE(read.has_value()) << read.error();
  const TableStructure* secret = nullptr;
  // Schema b is at index 1, following the name order checked above.
  for (const auto& t : read->schemas.at(1).tables) {
    if (t.name == "secret") secret = &t;
  }
  ASSERT_NE(secret, nullptr);
  // The reader may have no count for secret, or only a marked estimate, but never an exact count.
  EXPECT_TRUE(!secret->row_count.has_value() || secret->row_count_estimated) << "no count without the right";
  EXPECT_EQ(secret->columns.size(), 2u);
  // The quoted-name table is first in schema a: under byte order an uppercase 'O' precedes every
  // lowercase first letter. Being empty and readable, it counts 0 for the reader.
  EXPECT_EQ(read->schemas.at(0).tables.at(0).name, "Odd \"Name\"");
  EXPECT_EQ(read->schemas.at(0).tables.at(0).row_count, std::optional<std::int64_t>(0));
  // The reference is read with the reader's rights, so both sides see the same privileges.
  Admin reader_session(server, db.name(), reader, "reader pass");
  ASSERT_TRUE(reader_session.ok());
  expect_same_catalog(*read, test_servers::pg_reference_catalog(reader_session.get()));
}

TEST(PgCatalog, LoadInsideAnOpenTransactionLeavesItUsable) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  Admin owner = db.owner();
  ASSERT_EQ(owner.exec(kCatalogFixture), "");
  const std::string reader = db.make_role("reader pass");
  ASSERT_EQ(owner.exec(grant_reader(reader)), "");
  auto c = db.connect_as(reader, "reader pass");
  ASSERT_TRUE(c);
  // Opens the user's own transaction, inside which the catalogue is loaded.
  run_ok(*c, "BEGIN");
  auto catalog = load_catalog(*c);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(catalog->schemas.size(), 2u);
  // The user's transaction goes on: no count failed inside it and none holds a table lock.
  EXPECT_EQ(run_ok(*c, "SELECT count(*) FROM a.users").rows.at(0).at(0), CellValue::integer(5));
  // A count run inside the transaction would hold its table lock until the transaction ends. No
  // lock on b.refs from this backend shows none did.
  EXPECT_EQ(run_ok(*c, "SELECT count(*) FROM pg_locks WHERE pid = pg_backend_pid() AND relation = 'b.refs'::regclass")
                .rows.at(0).at(0),
            CellValue::integer(0));
  run_ok(*c, "COMMIT");
  auto after = load_catalog(*c);
  ASSERT_TRUE(after.has_value());
  // After COMMIT a fresh load gives exact counts again; the first table of schema a is the empty
  // quoted-name one.
  EXPECT_EQ(after->schemas.at(0).tables.at(0).row_count, std::optional<std::int64_t>(0));
}

// The catalogue on databases as people run them, through the session as the window uses it.

// Applies the worker's replies until none is outstanding; false after `limit` (the load hung).
bool settle(Session& session, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The deadline is checked before each wait of up to 100 ms, so a hang is reported after roughly
  // `limit` plus one wait. Nothing pending returns true at once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (session.pending_requests() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session.wait_for_reply(std::chrono::milliseconds(100));
    session.poll_worker();
  }
  return true;
}

// Connects a session to the test's database without waiting on the worker blindly.
void connect_session(Session& session, const Server& server, const std::string& database) {
  // Makes this profile the only connection, stores the password under its id and starts
  // connecting. It does not wait for the worker, so callers follow with settle.
  ConnectionProfile profile = profile_of(server, database, server.user);
  session.sync_connections({profile});
  session.remember_password(profile.id, server.password);
  session.connect_active();
}

const TableStructure* find_table(const Catalog& catalog, const std::string& schema, const std::string& name) {
  // A linear search that keeps going past a schema with another name. It returns null when either
  // the schema or the table is absent.
  for (const auto& s : catalog.schemas) {
    if (s.name != schema) continue;
    for (const auto& t : s.tables)
      if (t.name == name) return &t;
  }
  return nullptr;
}

TEST(PgCatalog, BigAndLockedTablesHoldUpNeitherConnectNorStatements) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  Admin owner = db.owner();
  // 300000 rows with ANALYZE give the big table statistics to estimate from. small has exact rows
  // to count, and locked gets a single row.
  ASSERT_EQ(owner.exec("CREATE TABLE big (n int, pad text); INSERT INTO big SELECT g, 'x' FROM generate_series(1, "
                       "300000) g; ANALYZE big; CREATE TABLE small (n int); INSERT INTO small VALUES (1), (2), (3); "
                       "CREATE TABLE locked (n int); INSERT INTO locked VALUES (1);"),
            "");
  // Another session holds the strongest lock for the whole test; it goes with that session.
  Admin locker(server, db.name(), server.user, server.password);
  // ACCESS EXCLUSIVE conflicts with every lock a count would take and is held until the ROLLBACK
  // at the end. locker is declared after db, so on an early exit it closes, releasing the lock,
  // before the database is dropped.
  ASSERT_EQ(locker.exec("BEGIN; LOCK TABLE locked IN ACCESS EXCLUSIVE MODE"), "");

  Session session;
  connect_session(session, server, db.name());
  // settle returning true shows the connect, catalogue included, finished without waiting for
  // either table.
  ASSERT_TRUE(settle(session)) << "connecting waited for the big or the locked table";
  ASSERT_TRUE(session.live()) << session.status().text;
  EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success) << session.status().text;
  const TableStructure* big = find_table(session.catalog(), "public", "big");
  ASSERT_NE(big, nullptr);
  // The big table's count is an estimate from the statistics, marked as such, and lies within a
  // wide band around the 300000 inserted rows.
  ASSERT_TRUE(big->row_count.has_value());
  EXPECT_TRUE(big->row_count_estimated);
  EXPECT_GT(*big->row_count, 200000);
  EXPECT_LT(*big->row_count, 400000);
  // The three-row table is counted exactly, not estimated.
  EXPECT_EQ(find_table(session.catalog(), "public", "small")->row_count, std::optional<std::int64_t>(3));
  EXPECT_FALSE(find_table(session.catalog(), "public", "small")->row_count_estimated);
  const TableStructure* locked = find_table(session.catalog(), "public", "locked");
  ASSERT_NE(locked, nullptr);
  // The locked table may have no count or only an estimate, but never an exact one, and its column
  // is still listed.
  EXPECT_FALSE(locked->row_count.has_value() && !locked->row_count_estimated) << "a locked table cannot be counted";
  EXPECT_EQ(locked->columns.size(), 1u);

  // A statement makes the session reload the catalogue. settle finishing shows that reload did not
  // wait on the locked table either, and the UPDATE leaves small's count at 3.
  session.run_sql("UPDATE small SET n = n + 1");
  ASSERT_TRUE(settle(session)) << "the catalogue reload after the statement waited for a table";
  EXPECT_TRUE(session.status().text.starts_with("3 rows affected")) << session.status().text;
  EXPECT_EQ(find_table(session.catalog(), "public", "small")->row_count, std::optional<std::int64_t>(3));
  EXPECT_EQ(locker.exec("ROLLBACK"), "");
}

TEST(PgCatalog, TheCatalogueWaitsForTheUsersTransaction) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  Session session;
  connect_session(session, server, db.name());
  ASSERT_TRUE(settle(session));
  ASSERT_TRUE(session.live()) << session.status().text;
  // Runs one statement through the session, waits for every reply, and requires a success status.
  auto run = [&](const std::string& sql) {
    session.run_sql(sql);
    EXPECT_TRUE(settle(session));
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success) << sql << ": " << session.status().text;
  };
  // The reload after BEGIN would have taken the transaction's snapshot first.
  run("BEGIN");
  run("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  run("CREATE TABLE made_inside (n int)");
  // The table made inside the transaction is absent, so no reload ran while the transaction was
  // open.
  EXPECT_EQ(find_table(session.catalog(), "public", "made_inside"), nullptr) << "read inside the transaction";
  run("SELECT current_setting('transaction_isolation')");
  // Shows the SET took effect, which it could only do as the transaction's first query.
  EXPECT_EQ(session.query_result()->rows.at(0).at(0), CellValue::text("serializable"));
  run("COMMIT");
  // Ending the transaction lets the reload run and see the new table.
  EXPECT_NE(find_table(session.catalog(), "public", "made_inside"), nullptr) << "read once the transaction ended";
}

// The user's transaction, seen through the session: a browse that fails inside it (a table the
// role may not read) leaves it open and its insert is committed by COMMIT; a statement that fails
// inside it makes COMMIT a failure that says the work was rolled back.
TEST(PgTransactions, BrowsingLeavesTheUsersTransactionAndACommitTellsItsRollback) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  // The password is "pw" followed by digits and underscores, with no quote, so it fits make_role's
  // quoting.
  const std::string password = "pw" + unique_name("");
  const std::string role = db.make_role(password);
  Admin owner = db.owner();
  // The role may read and insert into mine only. secret stays readable by its owner alone.
  ASSERT_EQ(owner.exec("CREATE TABLE mine (n int); CREATE TABLE secret (n int); GRANT SELECT, INSERT ON mine TO " + role),
            "");
  Session session;
  const ConnectionProfile profile = profile_of(server, db.name(), role);
  session.sync_connections({profile});
  session.remember_password(profile.id, password);
  session.connect_active();
  ASSERT_TRUE(settle(session));
  ASSERT_TRUE(session.live()) << session.status().text;
  auto run = [&](const std::string& sql) {
    session.run_sql(sql);
    EXPECT_TRUE(settle(session)) << sql;
  };
  // A separate connection as the server user sees committed rows only, so it shows what the
  // session's transaction actually left. It returns null if connecting failed.
  auto rows_in_mine = [&] {
    auto c = db.connect_as(server.user, server.password);
    return c ? run_ok(*c, "SELECT count(*) FROM mine").rows.at(0).at(0) : CellValue::null();
  };

  run("BEGIN");
  run("INSERT INTO mine VALUES (1)");
  EXPECT_TRUE(session.in_transaction());
  // Browsing a table the role may not read fails with permission denied. The checks that follow
  // expect the user's transaction to be still open and unaborted after it.
  session.select_table("public", "secret");
  ASSERT_TRUE(settle(session));
  EXPECT_EQ(session.status().kind, SessionStatus::Kind::Error);
  EXPECT_NE(session.status().text.find("permission denied"), std::string::npos) << session.status().text;
  // A readable table browses normally inside the same transaction.
  session.select_table("public", "mine");
  ASSERT_TRUE(settle(session));
  EXPECT_TRUE(session.table_rows().has_value());
  EXPECT_TRUE(session.in_transaction());
  run("COMMIT");
  EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success) << session.status().text;
  EXPECT_FALSE(session.in_transaction());
  // The insert from inside the transaction is committed.
  EXPECT_EQ(rows_in_mine(), CellValue::integer(1));

  run("BEGIN");
  run("INSERT INTO mine VALUES (2)");
  // The division by zero aborts this second transaction.
  run("SELECT 1 / 0");
  EXPECT_EQ(session.status().kind, SessionStatus::Kind::Error);
  run("COMMIT");
  // The COMMIT is reported as an error carrying the rollback notice, the history records the same
  // summary, and the second insert is gone, so the count is still 1.
  EXPECT_EQ(session.status(), SessionStatus::error(std::string(kRolledBackNotice)));
  EXPECT_EQ(session.history().entries().back().summary, kRolledBackNotice);
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(rows_in_mine(), CellValue::integer(1));
}

// Keys of every shape: a two-column key, and two tables with a constraint of the same name.
constexpr const char* kKeysFixture = R"sql(
CREATE TABLE parent (a int, b int, label text, PRIMARY KEY (a, b));
CREATE TABLE other (k int PRIMARY KEY);
CREATE TABLE child (x int, y int, z int, CONSTRAINT link FOREIGN KEY (x, y) REFERENCES parent (a, b));
CREATE TABLE sibling (w int, CONSTRAINT link FOREIGN KEY (w) REFERENCES other (k));
CREATE UNIQUE INDEX child_xy ON child (y, x);
)sql";

TEST(PgCatalog, CompositeAndSameNamedKeysAsTheOwnerAndAReaderSeeThem) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  Admin owner = db.owner();
  ASSERT_EQ(owner.exec(kKeysFixture), "");
  const std::string reader = db.make_role("reader pass");
  // The reader gets SELECT on every table in public, enough to count them all.
  ASSERT_EQ(owner.exec("GRANT USAGE ON SCHEMA public TO " + reader + "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " +
                       reader),
            "");

  auto c = db.connect_as(server.user, server.password);
  ASSERT_TRUE(c);
  auto catalog = load_catalog(*c);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  const TableStructure* child = find_table(*catalog, "public", "child");
  const TableStructure* sibling = find_table(*catalog, "public", "sibling");
  const TableStructure* parent = find_table(*catalog, "public", "parent");
  ASSERT_TRUE(child && sibling && parent);
  // The composite key gives one entry per column pair in key order, x to a and y to b. Each table
  // keeps only its own key named `link`; the one on the other table is not mixed in.
  EXPECT_EQ(child->foreign_keys, (std::vector<ForeignKeyInfo>{{"x", "parent", "a"}, {"y", "parent", "b"}}));
  EXPECT_EQ(sibling->foreign_keys, (std::vector<ForeignKeyInfo>{{"w", "other", "k"}}));
  EXPECT_TRUE(parent->columns[0].primary_key && parent->columns[1].primary_key && !parent->columns[2].primary_key);
  // Index columns follow the index's order, y before x, not the table's.
  EXPECT_EQ(child->indexes, (std::vector<IndexInfo>{{"child_xy", {"y", "x"}, true}}));
  expect_same_catalog(*catalog, test_servers::pg_reference_catalog(owner.get()));

  // A role with SELECT rights only sees the same structure.
  auto rc = db.connect_as(reader, "reader pass");
  ASSERT_TRUE(rc);
  auto read = load_catalog(*rc);
  ASSERT_TRUE(read.has_value()) << read.error();
  // With every table readable and empty, the reader's catalogue equals the owner's in full, counts
  // included.
  EXPECT_EQ(*read, *catalog);

  // The statements built for older servers read the same catalogue from this one.
  const auto never = [] { return false; };
  // Each version number selects the statement set catalog_statements builds for it. Run on this
  // server through the owner's libpq session, each set must give the engine's catalogue.
  for (int version : {100000, 110000, 120000, 130000, 140000}) {
    SCOPED_TRACE(version);
    auto older = pg::load_catalog(owner.get(), never, pg::catalog_statements(version));
    ASSERT_TRUE(older.has_value()) << older.error();
    EXPECT_EQ(*older, *catalog);
  }
}

// The two steps give the whole load: names alone first, then details filled into that catalogue;
// and one relation's details read on their own are that relation's part of it.
TEST(PgCatalog, NamesFirstThenDetailsEqualTheWholeLoad) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  TestDatabase db(server);
  Admin owner = db.owner();
  ASSERT_EQ(owner.exec(kCatalogFixture), "");
  const std::string reader = db.make_role("reader pass");
  ASSERT_EQ(owner.exec(grant_reader(reader)), "");
  // Statistics taken now, so that the estimate the reader sees of the table it may not count is
  // the same in every reading below.
  ASSERT_EQ(owner.exec("ANALYZE"), "");
  Admin reader_session(server, db.name(), reader, "reader pass");
  ASSERT_TRUE(reader_session.ok());
  const auto never = [] { return false; };

  // Both the owner and the reader, whose view includes the estimated count for b.secret.
  for (PGconn* conn : {owner.get(), reader_session.get()}) {
    auto whole = pg::load_catalog(conn, never);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    auto names = pg::read_catalogue_names(conn, never);
    ASSERT_TRUE(names.has_value()) << names.error();
    ASSERT_EQ(names->schemas.size(), whole->schemas.size());
    for (std::size_t s = 0; s < names->schemas.size(); ++s) {
      const auto& listed = names->schemas[s];
      EXPECT_EQ(listed.name, whole->schemas[s].name);
      ASSERT_EQ(listed.tables.size(), whole->schemas[s].tables.size());
      for (std::size_t t = 0; t < listed.tables.size(); ++t) {
        const TableStructure& full = whole->schemas[s].tables[t];
        // The names step fills in only the name and is_view; every other field keeps its default.
        EXPECT_EQ(listed.tables[t], (TableStructure{.name = full.name, .is_view = full.is_view})) << full.name;
      }
    }
    // The details step fills the names catalogue in place, after which it equals the whole load
    // and the reference.
    ASSERT_TRUE(pg::read_catalogue_details(conn, never, *names).has_value());
    EXPECT_EQ(*names, *whole);
    expect_same_catalog(*names, test_servers::pg_reference_catalog(conn));

    for (const auto& schema : whole->schemas) {
      for (const auto& table : schema.tables) {
        // Reading one relation alone must give exactly that relation's entry in the whole load.
        auto one = pg::read_relation_details(conn, never, schema.name, table.name);
        ASSERT_TRUE(one.has_value()) << one.error();
        EXPECT_EQ(*one, table) << schema.name << "." << table.name;
      }
    }
  }

  // A relation the names step listed and that is dropped before the details keeps its name alone;
  // one created meanwhile waits for the next reading; one relation that is gone is an error.
  auto names = pg::read_catalogue_names(owner.get(), never);
  ASSERT_TRUE(names.has_value()) << names.error();
  // The drop and the create happen between the two steps.
  ASSERT_EQ(owner.exec("DROP TABLE b.refs; CREATE TABLE b.later (id int)"), "");
  ASSERT_TRUE(pg::read_catalogue_details(owner.get(), never, *names).has_value());
  const TableStructure* refs = find_table(*names, "b", "refs");
  ASSERT_NE(refs, nullptr);
  // refs keeps its listed name with no details; the table's is_view is false, so the default
  // already matches.
  EXPECT_EQ(*refs, (TableStructure{.name = "refs"}));
  // A relation created after the names step is not added by the details step.
  EXPECT_EQ(find_table(*names, "b", "later"), nullptr);
  // The remaining relations still receive their details.
  EXPECT_FALSE(find_table(*names, "a", "users")->columns.empty());
  // Reading the dropped relation alone is an error. A schema name holding a quote and a comment
  // marker finds no relation and is an error as well.
  EXPECT_FALSE(pg::read_relation_details(owner.get(), never, "b", "refs").has_value());
  EXPECT_FALSE(pg::read_relation_details(owner.get(), never, "b'; --", "x").has_value());
  // The table created meanwhile can be read on its own.
  EXPECT_TRUE(pg::read_relation_details(owner.get(), never, "b", "later").has_value());

  // A fired ticket stops each step before it sends anything.
  const auto fired = [] { return true; };
  // A check that always fires makes each step return kCancelledBeforeSent. `names` is still the
  // catalogue from the earlier reading.
  EXPECT_EQ(pg::read_catalogue_names(owner.get(), fired).error(), kCancelledBeforeSent);
  EXPECT_EQ(pg::read_catalogue_details(owner.get(), fired, *names).error(), kCancelledBeforeSent);
}

TEST(PgStatements, CommentsOnlyAndRowsPastTheLimit) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_main(server);
  ASSERT_TRUE(c);
  // Text made only of comments runs nothing: no result set and zero affected rows.
  auto comment = run_ok(*c, "-- nothing to run\n/* at all */");
  EXPECT_FALSE(comment.has_result_set);
  EXPECT_EQ(comment.affected_rows, std::optional<std::uint64_t>(0));

  run_ok(*c, "CREATE TEMP TABLE many AS SELECT g AS n FROM generate_series(1, 20000) g");
  // Runs with RowsPastLimit::Stop and returns an empty result after recording any error.
  auto stop = [&](const std::string& sql) {
    auto r = run_statement(*c, sql, RowsPastLimit::Stop);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : QueryResult{};
  };
  // The trailing line comment must not keep the statement from running, and Stop still keeps the
  // first 1000 rows in order.
  auto cut = stop("SELECT n FROM many ORDER BY n -- to the end");
  EXPECT_EQ(cut.rows.size(), 1000u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.rows.back().at(0), CellValue::integer(1000));
  // The rows past the kept ones are not even computed.
  auto failing = run_statement(*c, "SELECT 1 / (g - 1500) FROM generate_series(1, 20000) g", RowsPastLimit::Stop);
  EXPECT_TRUE(failing.has_value()) << failing.error();
  failing = run_statement(*c, "SELECT 1 / (g - 500) FROM generate_series(1, 20000) g", RowsPastLimit::Stop);
  ASSERT_FALSE(failing.has_value());
  EXPECT_NE(failing.error().find("division by zero"), std::string::npos) << failing.error();
  EXPECT_EQ(run_ok(*c, "SELECT 1").rows.at(0).at(0), CellValue::integer(1));

  // Inside a transaction the rest is read instead (a cursor's own transaction cannot be opened).
  run_ok(*c, "BEGIN");
  run_ok(*c, "INSERT INTO many VALUES (0)");
  // Inside a transaction Stop still returns a truncated 1000 rows. The count afterwards, 20000
  // plus the inserted 0 for 20001, shows the transaction stayed usable.
  EXPECT_TRUE(stop("SELECT n FROM many").truncated);
  EXPECT_EQ(run_ok(*c, "SELECT count(*) FROM many").rows.at(0).at(0), CellValue::integer(20001));
  run_ok(*c, "COMMIT");

  // A statement that changes data is read to its end: all of it happened.
  auto changed = run_statement(*c, "DELETE FROM many WHERE n > 5000 RETURNING n", RowsPastLimit::Drain);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_TRUE(changed->truncated);
  EXPECT_EQ(run_ok(*c, "SELECT count(*) FROM many").rows.at(0).at(0), CellValue::integer(5001));
}

// ---------------------------------------------------------------------------------------------
// Cancellation

TEST(PgCancel, ATicketStopsItsOwnWorkAndNothingAfterIt) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_main(server);
  ASSERT_TRUE(c);
  // The target is taken before the worker starts, so the main thread can fire it while the worker
  // is blocked inside run_statement.
  auto target = c->cancel_target();
  std::optional<Expected<QueryResult>> outcome;
  std::chrono::steady_clock::time_point finished;
  // The worker writes outcome and finished; the main thread reads them only after join, which
  // orders those writes before the reads.
  std::thread worker([&] {
    outcome = run_statement(*c, "SELECT pg_sleep(30)");
    finished = std::chrono::steady_clock::now();
  });
  // The pause gives the 30-second sleep time to reach the server before the cancel is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto fired = std::chrono::steady_clock::now();
  target->fire();
  worker.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_NE(outcome->error().find("canceling statement due to user request"), std::string::npos) << outcome->error();
  // The statement ends within 5 seconds of the fire, far short of the 30-second sleep.
  EXPECT_LT(finished - fired, std::chrono::seconds(5));
  // Until its ticket is retired, nothing more runs under a fired ticket.
  auto refused = run_statement(*c, "SELECT 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kCancelledBeforeSent);
  EXPECT_FALSE(load_catalog(*c).has_value());
  // Retiring ends the fired ticket; a later cancel_target() call gives a fresh one.
  c->retire_cancel_target();

  // The request (sent again until the ticket ended) and a late fire reach neither the next
  // statement nor a catalogue read.
  target->fire();
  EXPECT_EQ(run_ok(*c, "SELECT pg_sleep(0.3), 1").rows.at(0).at(1), CellValue::integer(1));
  EXPECT_TRUE(load_catalog(*c).has_value());

  // A cancel that comes before the statement is sent stops it there.
  run_ok(*c, "CREATE TEMP TABLE marks (n int)");
  // A fresh ticket fired before the statement is sent stops it there. The zero count after
  // retiring shows the insert never ran.
  c->cancel_target()->fire();
  auto stopped = run_statement(*c, "INSERT INTO marks VALUES (1)");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kCancelledBeforeSent);
  c->retire_cancel_target();
  EXPECT_EQ(run_ok(*c, "SELECT count(*) FROM marks").rows.at(0).at(0), CellValue::integer(0));

  // The target outlives its connection and is fired after the connection is destroyed. The 200 ms
  // pause lets anything that fire sets going run before the test returns.
  c.reset();
  target->fire();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace db_client
