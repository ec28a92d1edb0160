/*
 * Integration tests for the MySQL engine, run against a live server that the
 * mysql_test::ServerTest fixture provides (server_, admin_, database_ and connect_scratch). Most
 * tests open a scratch connection, set up tables with run_ok and check what run_statement,
 * load_catalog or browse_table return: values converted by column type, affected-row counts,
 * errors in the server client's printed form, the 1000-row limit and its truncated flag, and the
 * catalogue's tables, views, keys, indexes and defaults. Session-level tests drive the worker
 * through settle, which waits until no request is outstanding. MysqlPlainRead needs no server and
 * checks the mysql_plain_read classifier on fixed text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_mysql/mysql_connection.h"
#include "mysql_test_server.h"
#include "session/session.h"

namespace db_client {
namespace {

using mysql_test::run_ok;

// Adds to ServerTest only a way to bring up a Session on database_, for tests that need the worker
// and catalogue reloads rather than a bare connection.
class MysqlEngine : public mysql_test::ServerTest {
 protected:
  // A session on this test's database, connected without waiting on the worker blindly.
  void connect_session(Session& session) {
    // The fresh random id keys both the synced profile and the remembered password, so both must
    // come from this one profile; connect_active comes last, once both are in place, and callers
    // settle afterwards.
    ConnectionProfile profile = mysql_test::profile_for(*server_, database_);
    profile.id = Uuid::random_v4();
    profile.name = "test mysql";
    session.sync_connections({profile});
    session.remember_password(profile.id, server_->password);
    session.connect_active();
  }
};

// Applies the worker's replies until none is outstanding; false after `limit` (the load hung).
bool settle(Session& session, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // A steady_clock deadline is used so that changes to the wall clock cannot stretch or cut the
  // wait. With the default 30 s and no reply at all, the loop makes about 300 waits of 100 ms
  // before returning false.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (session.pending_requests() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each pass waits for at most 100 ms and then applies whatever has arrived, and the deadline
    // is checked before the next wait, so a hung load returns false no later than about one wait
    // past the limit.
    session.wait_for_reply(std::chrono::milliseconds(100));
    session.poll_worker();
  }
  return true;
}

// Returns the first table with that name across all schemas, or nullptr when none matches. The
// pointer points into catalog and must not outlive it.
const TableStructure* find_table(const Catalog& catalog, const std::string& name) {
  for (const auto& s : catalog.schemas)
    for (const auto& t : s.tables)
      if (t.name == name) return &t;
  return nullptr;
}

// Shows that the conversion depends on both the column type and the value: BIGINT UNSIGNED
// 18446744073709551615 does not fit a signed 64-bit integer and comes back as a literal, while 42
// in the same column comes back as an integer.
TEST_F(MysqlEngine, ValuesConvertByColumnType) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  run_ok(*connection,
         "CREATE TABLE v (big BIGINT UNSIGNED, i INT, dec_v DECIMAL(5,2), dbl DOUBLE, flt FLOAT, bin BLOB, "
         "d DATE, dt DATETIME, dt6 DATETIME(6), t TIME, t6 TIME(6), y YEAR, s VARCHAR(20), n INT)");
  // The first row fills every column, including a BLOB containing a zero byte, a negative TIME, a
  // TIME at the type's negative limit with microseconds, and a two-byte UTF-8 character in the
  // VARCHAR.
  run_ok(*connection,
         "INSERT INTO v VALUES (18446744073709551615, 42, 1.50, 1.5, 2, X'FF00FE', '2024-01-02', "
         "'2024-01-02 03:04:05', '2024-01-02 03:04:05.123456', '-01:02:03', '-838:59:59.000001', 2024, "
         "'h\xC3\xA9', NULL)");
  // The second row leaves i NULL, so with ORDER BY i DESC it sorts after the row where i is 42.
  run_ok(*connection, "INSERT INTO v (big, dbl, bin, dt, dt6, t) VALUES (42, 2, 'ascii', '2024-01-02 00:00:00', "
                      "'2024-01-02 00:00:00.000000', '26:00:00')");

  QueryResult result = run_ok(*connection, "SELECT * FROM v ORDER BY i DESC");
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_TRUE(result.has_result_set);
  // A result set carries no affected-row count; the UPDATE below shows the reverse.
  EXPECT_FALSE(result.affected_rows.has_value());
  EXPECT_EQ(result.columns, (std::vector<std::string>{"big", "i", "dec_v", "dbl", "flt", "bin", "d", "dt", "dt6",
                                                       "t", "t6", "y", "s", "n"}));
  // DECIMAL, DATE, DATETIME, TIME and YEAR come back as literal text in the server's spelling, so
  // "1.50" keeps its trailing zero and a DATETIME(6) keeps all six fractional digits.
  const std::vector<CellValue> first = {
      CellValue::literal("18446744073709551615"), CellValue::integer(42), CellValue::literal("1.50"),
      CellValue::real(1.5), CellValue::real4(2.0f), CellValue::bytes(std::string_view("\xFF\x00\xFE", 3)), CellValue::literal("2024-01-02"),
      CellValue::literal("2024-01-02 03:04:05"), CellValue::literal("2024-01-02 03:04:05.123456"),
      CellValue::literal("-01:02:03"), CellValue::literal("-838:59:59.000001"), CellValue::literal("2024"),
      CellValue::text("h\xC3\xA9"), CellValue::null()};
  EXPECT_EQ(result.rows[0], first);
  // A FLOAT of 2 displays as "2.0", not as "2".
  EXPECT_EQ(result.rows[0][4].display_text(), "2.0");

  const auto& second = result.rows[1];
  EXPECT_EQ(second[0], CellValue::integer(42));
  // A DOUBLE of 2 displays as "2.0" as well.
  EXPECT_EQ(second[3].display_text(), "2.0");
  // Plain ASCII stored in a BLOB still comes back as bytes, because the column type decides this
  // and not the content.
  EXPECT_EQ(second[5], CellValue::bytes("ascii"));
  EXPECT_EQ(second[7], CellValue::literal("2024-01-02 00:00:00"));
  EXPECT_EQ(second[8], CellValue::literal("2024-01-02 00:00:00.000000"));
  // A TIME beyond 24 hours stays as literal text and is not read as a time of day.
  EXPECT_EQ(second[9], CellValue::literal("26:00:00"));
}

TEST_F(MysqlEngine, StatementsReportChangesErrorsAndLimits) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  run_ok(*connection, "CREATE TABLE t (id INT PRIMARY KEY, x INT)");
  QueryResult inserted = run_ok(*connection, "INSERT INTO t VALUES (1, 0), (2, 0), (3, 0), (4, 1)");
  EXPECT_EQ(inserted.affected_rows, 4u);

  QueryResult updated = run_ok(*connection, "UPDATE t SET x = 5 WHERE x = 0");
  // Only rows 1 to 3 have x = 0, so the count is 3 and row 4 is untouched.
  EXPECT_EQ(updated.affected_rows, 3u);
  EXPECT_FALSE(updated.has_result_set);
  EXPECT_TRUE(updated.columns.empty());

  auto failed = run_statement(*connection, "SELECT * FROM no_such_table");
  ASSERT_FALSE(failed.has_value());
  // The error text uses the server client's layout, "ERROR code (SQLSTATE): message".
  EXPECT_EQ(failed.error(), "ERROR 1146 (42S02): Table '" + database_ + ".no_such_table' doesn't exist");
  // After an error the same connection still runs statements and returns their results.
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM t").rows.at(0).at(0), CellValue::integer(4));

  // The rows beyond the limit, and the further result sets of a procedure, must not be left on
  // the wire for the next statement to trip over.
  const std::string sequence =
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < {}) SELECT n FROM s";
  // Replaces the "{}" placeholder with count, so numbers(1001) yields the rows 1 to 1001.
  auto numbers = [&](int count) {
    std::string sql = sequence;
    sql.replace(sql.find("{}"), 2, std::to_string(count));
    return run_ok(*connection, sql);
  };
  // 1001 rows arrive, the first 1000 are kept and truncated is set; the last row kept is 1000.
  QueryResult over = numbers(1001);
  EXPECT_EQ(over.rows.size(), 1000u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back().at(0), CellValue::integer(1000));
  // Exactly 1000 rows do not set truncated, so the flag means that a row past the limit was
  // actually seen.
  QueryResult exact = numbers(1000);
  EXPECT_EQ(exact.rows.size(), 1000u);
  EXPECT_FALSE(exact.truncated);

  // The client never hands out local files, whatever the statement or the server asks.
  run_ok(*connection, "CREATE TABLE file_lines (line TEXT)");
  // The statement is written in lower case; the client refuses it with kLoadDataLocalRefused, and
  // the check below shows that the table stayed empty.
  auto local_file = run_statement(*connection, "load data local infile '/etc/hostname' INTO TABLE file_lines");
  ASSERT_FALSE(local_file.has_value());
  EXPECT_EQ(local_file.error(), kLoadDataLocalRefused);
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM file_lines").rows.at(0).at(0), CellValue::integer(0));

  run_ok(*connection, "CREATE PROCEDURE two_results() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  // The procedure's first result set fills columns and rows, and the second goes into further.
  QueryResult called = run_ok(*connection, "CALL two_results()");
  EXPECT_EQ(called.columns, std::vector<std::string>{"a"});
  EXPECT_EQ(called.rows, (std::vector<std::vector<CellValue>>{{CellValue::integer(1)}}));
  ASSERT_EQ(called.further.size(), 1u) << "every result set, and not the CALL's own status";
  EXPECT_EQ(called.further[0].columns, std::vector<std::string>{"b"});
  EXPECT_EQ(called.further[0].rows, (std::vector<std::vector<CellValue>>{{CellValue::integer(2)}}));
  run_ok(*connection, "CREATE PROCEDURE fails_second() BEGIN SELECT 1 AS a; SELECT * FROM no_such_table; END");
  // An error in a later result set of a CALL fails the whole statement, even though the first
  // SELECT succeeded.
  auto failed_second = run_statement(*connection, "CALL fails_second()");
  ASSERT_FALSE(failed_second.has_value());
  EXPECT_TRUE(failed_second.error().starts_with("ERROR 1146 (42S02)")) << failed_second.error();
  // A simple SELECT right afterwards returns its own row, showing that nothing from the failed
  // CALL was left unread.
  EXPECT_EQ(run_ok(*connection, "SELECT 'after'").rows.at(0).at(0), CellValue::text("after"));
}

TEST_F(MysqlEngine, ConnectFailuresGiveTheErrorAsTheServersClientPrintsIt) {
  auto profile = mysql_test::profile_for(*server_, "");
  // Only the start of the message is checked, because the host after '@' depends on where the
  // client connects from.
  auto wrong_password = connect_mysql(profile, server_->password + "-wrong");
  ASSERT_FALSE(wrong_password.has_value());
  EXPECT_TRUE(wrong_password.error().starts_with("ERROR 1045 (28000): Access denied for user '" + server_->user + "'@"))
      << wrong_password.error();
  // A wrong password is reported as an authentication failure.
  EXPECT_EQ(wrong_password.error().kind(), ErrorKind::Authentication);

  // An unknown database is also refused at connect time but is not classed as authentication.
  auto missing_database = connect_mysql(mysql_test::profile_for(*server_, database_ + "_missing"), server_->password);
  ASSERT_FALSE(missing_database.has_value());
  EXPECT_NE(missing_database.error().find("Unknown database"), std::string::npos) << missing_database.error();
  EXPECT_NE(missing_database.error().kind(), ErrorKind::Authentication);

  // Port 1 on loopback has no listener; "localhost" must go over TCP to it, not to a socket.
  profile.host = "localhost";
  profile.port = 1;
  // With nothing listening on port 1, the error must be 2002 and classed as a connection failure.
  auto dead_port = connect_mysql(profile, server_->password);
  ASSERT_FALSE(dead_port.has_value());
  EXPECT_TRUE(dead_port.error().starts_with("ERROR 2002 (HY000): Can't connect to server on 'localhost'"))
      << dead_port.error();
  EXPECT_EQ(dead_port.error().kind(), ErrorKind::Connection);
}

TEST_F(MysqlEngine, CatalogueListsTablesViewsKeysAndIndexes) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  run_ok(*connection,
         "CREATE TABLE parent (id INT PRIMARY KEY, code VARCHAR(10) NOT NULL DEFAULT 'x', "
         "UNIQUE KEY code_unique (code))");
  run_ok(*connection,
         "CREATE TABLE child (id INT NOT NULL, parent_id INT, note TEXT, PRIMARY KEY (id), "
         "KEY by_parent (parent_id, id), CONSTRAINT child_parent FOREIGN KEY (parent_id) REFERENCES parent (id))");
  // The doubled backquote inside the identifier gives the table the name odd`name.
  run_ok(*connection, "CREATE TABLE `odd``name` (a INT)");
  run_ok(*connection, "CREATE VIEW parent_codes AS SELECT code FROM parent");
  run_ok(*connection, "INSERT INTO parent VALUES (1, 'a'), (2, 'b')");
  run_ok(*connection, "INSERT INTO child VALUES (10, 1, NULL)");
  run_ok(*connection, "INSERT INTO `odd``name` VALUES (1), (2), (3)");

  auto catalog = connection->load_catalog();
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  const CatalogSchema& schema = catalog->schemas[0];
  EXPECT_EQ(schema.name, database_);
  std::vector<std::string> names;
  for (const auto& table : schema.tables) names.push_back(table.name);
  // Tables and the view come back in one list, in the order child, odd`name, parent, parent_codes.
  ASSERT_EQ(names, (std::vector<std::string>{"child", "odd`name", "parent", "parent_codes"}));

  const TableStructure& child = schema.tables[0];
  EXPECT_FALSE(child.is_view);
  EXPECT_EQ(child.row_count, 1);
  ASSERT_EQ(child.columns.size(), 3u);
  // The primary key column is reported as NOT NULL even though child declares that separately; the
  // type keeps the server's "int(11)" spelling.
  EXPECT_EQ(child.columns[0], (ColumnInfo{"id", "int(11)", std::nullopt, true, true, classify_type("int(11)")}));
  EXPECT_FALSE(child.columns[1].not_null);
  EXPECT_FALSE(child.columns[1].primary_key);
  EXPECT_EQ(child.columns[2].data_type, "text");
  // Each foreign key appears as a column, the referenced table and the referenced column.
  EXPECT_EQ(child.foreign_keys, (std::vector<ForeignKeyInfo>{{"parent_id", "parent", "id"}}));
  // The foreign key on parent_id produces no index of its own, because by_parent starts with that
  // column. by_parent is listed before PRIMARY, so this order is not plain byte order.
  EXPECT_EQ(child.indexes, (std::vector<IndexInfo>{{"by_parent", {"parent_id", "id"}, false},
                                                   {"PRIMARY", {"id"}, true}}));

  const TableStructure& odd = schema.tables[1];
  EXPECT_EQ(odd.row_count, 3);
  EXPECT_TRUE(odd.indexes.empty());

  const TableStructure& parent = schema.tables[2];
  EXPECT_EQ(parent.row_count, 2);
  // The default 'x' is returned without its quotes.
  EXPECT_EQ(parent.columns.at(1).default_value, "x") << "MariaDB's quoted literal, in MySQL's form";
  EXPECT_TRUE(parent.columns.at(1).not_null);
  EXPECT_EQ(parent.indexes, (std::vector<IndexInfo>{{"code_unique", {"code"}, true}, {"PRIMARY", {"id"}, true}}));

  const TableStructure& view = schema.tables[3];
  EXPECT_TRUE(view.is_view);
  // A view has no row count.
  EXPECT_FALSE(view.row_count.has_value());
  ASSERT_EQ(view.columns.size(), 1u);
  EXPECT_EQ(view.columns[0].name, "code");

  // The same table read through browse, which quotes the backquote the same way.
  auto browsed = browse_table(*connection, database_, "odd`name", 2, 1);
  ASSERT_TRUE(browsed.has_value()) << browsed.error();
  EXPECT_EQ(browsed->rows.size(), 2u);
}

TEST_F(MysqlEngine, CompositeKeysSameNamedConstraintsAndDefaultsAsMysqlGivesThem) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  run_ok(*connection, "CREATE TABLE parent (a INT, b INT, PRIMARY KEY (a, b))");
  run_ok(*connection,
         "CREATE TABLE child (x INT, y INT, z INT, UNIQUE KEY uk (z), CONSTRAINT link FOREIGN KEY (x, y) "
         "REFERENCES parent (a, b))");
  // Index names are unique only within a table, so sibling reuses uk.
  run_ok(*connection, "CREATE TABLE sibling (w INT, v INT, UNIQUE KEY uk (v, w))");
  // A key of the same name in another database (one database cannot hold two).
  const std::string elsewhere = mysql_test::unique_name("dbc_mysql_other");
  // Foreign key constraint names must be unique within a database, so a second constraint called
  // link has to live in another database; the catalogue must not mix it into child's keys.
  run_ok(*admin_, "CREATE DATABASE `" + elsewhere + "`");
  run_ok(*admin_, "CREATE TABLE `" + elsewhere + "`.parent (k INT PRIMARY KEY)");
  run_ok(*admin_, "CREATE TABLE `" + elsewhere + "`.child (q INT, CONSTRAINT link FOREIGN KEY (q) REFERENCES parent (k))");
  run_ok(*connection,
         "CREATE TABLE defaults (quoted VARCHAR(10) DEFAULT 'it''s', slash VARCHAR(10) DEFAULT 'a\\\\b', none "
         "VARCHAR(10), explicit_null INT DEFAULT NULL, word VARCHAR(10) DEFAULT 'NULL', blank VARCHAR(10) DEFAULT '', "
         "zero INT DEFAULT 0, stamp TIMESTAMP NULL DEFAULT CURRENT_TIMESTAMP, required INT NOT NULL)");

  auto catalog = connection->load_catalog();
  // The extra database is dropped before any ASSERT can return early, so a failing check does not
  // leave it behind.
  run_ok(*admin_, "DROP DATABASE `" + elsewhere + "`");
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  const TableStructure* child = find_table(*catalog, "child");
  const TableStructure* sibling = find_table(*catalog, "sibling");
  ASSERT_TRUE(child && sibling);
  // The two-column foreign key becomes one entry per column pair, in key order. Exactly two
  // entries also shows that the other database's link constraint was not picked up.
  EXPECT_EQ(child->foreign_keys, (std::vector<ForeignKeyInfo>{{"x", "parent", "a"}, {"y", "parent", "b"}}));
  // Only the second index is checked here; uk is a unique index on z.
  EXPECT_EQ(child->indexes.at(1), (IndexInfo{"uk", {"z"}, true}));
  EXPECT_EQ(sibling->indexes, (std::vector<IndexInfo>{{"uk", {"v", "w"}, true}}));

  const TableStructure* defaults = find_table(*catalog, "defaults");
  ASSERT_NE(defaults, nullptr);
  std::vector<std::optional<std::string>> seen;
  for (const auto& column : defaults->columns) seen.push_back(column.default_value);
  // In order: 'it''s' gives it's; the SQL literal 'a\\b' gives a\b; no default and DEFAULT NULL
  // both give nullopt; the string 'NULL' stays the text "NULL"; '' stays empty; 0 gives "0"; and a
  // NOT NULL column without a default gives nullopt.
  const std::vector<std::optional<std::string>> mysql_form = {
      "it's", "a\\b", std::nullopt, std::nullopt, "NULL", "", "0", "current_timestamp()", std::nullopt};
  ASSERT_EQ(seen.size(), mysql_form.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i == 7) {  // an expression keeps the server's own spelling
      ASSERT_TRUE(seen[i].has_value());
      EXPECT_TRUE(*seen[i] == "current_timestamp()" || *seen[i] == "CURRENT_TIMESTAMP") << *seen[i];
      continue;
    }
    EXPECT_EQ(seen[i], mysql_form[i]) << defaults->columns[i].name;
  }
}

TEST_F(MysqlEngine, BigAndLockedTablesHoldUpNeitherConnectNorStatements) {
  auto setup = connect_scratch();
  ASSERT_TRUE(setup);
  run_ok(*setup, "CREATE TABLE big (n INT PRIMARY KEY, pad VARCHAR(10)) ENGINE=InnoDB");
  // The 300000 rows come from the seq_1_to_N sequence table.
  run_ok(*setup, "INSERT INTO big SELECT seq, 'x' FROM seq_1_to_300000");
  // ANALYZE refreshes the statistics that the estimated row count is read from.
  run_ok(*setup, "ANALYZE TABLE big");
  run_ok(*setup, "CREATE TABLE small (n INT)");
  run_ok(*setup, "INSERT INTO small VALUES (1), (2), (3)");
  run_ok(*setup, "CREATE TABLE locked (n INT)");
  run_ok(*setup, "INSERT INTO locked VALUES (1)");
  // Another session holds a write lock for the whole test; it goes with that session.
  auto locker = connect_scratch();
  ASSERT_TRUE(locker);
  // While this lock is held, any read of locked from another session waits.
  run_ok(*locker, "LOCK TABLES locked WRITE");

  Session session;
  connect_session(session);
  // The default 30 s limit is the bound: a connect that counted big exactly or waited on locked
  // would fail here.
  ASSERT_TRUE(settle(session)) << "connecting waited for the big or the locked table";
  ASSERT_TRUE(session.live()) << session.status().text;
  const TableStructure* big = find_table(session.catalog(), "big");
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(big->row_count.has_value());
  // Big tables get an estimate rather than an exact count; the accepted range, 150000 to 600000,
  // is half to twice the 300000 rows inserted.
  EXPECT_TRUE(big->row_count_estimated);
  EXPECT_GT(*big->row_count, 150000);
  EXPECT_LT(*big->row_count, 600000);
  // A small table is counted exactly.
  EXPECT_EQ(find_table(session.catalog(), "small")->row_count, std::optional<std::int64_t>(3));
  const TableStructure* locked = find_table(session.catalog(), "locked");
  ASSERT_NE(locked, nullptr);
  // The locked table gets no count rather than holding up the load.
  EXPECT_FALSE(locked->row_count.has_value()) << "a locked table cannot be counted";

  session.run_sql("UPDATE small SET n = n + 1");
  ASSERT_TRUE(settle(session)) << "the catalogue reload after the statement waited for a table";
  // Three rows change, and the status reports this after the catalogue reload.
  EXPECT_TRUE(session.status().text.starts_with("3 rows affected")) << session.status().text;

  // Inside a transaction the catalogue waits for its end.
  for (const char* sql : {"BEGIN", "INSERT INTO small VALUES (4)", "INSERT INTO small VALUES (5)"}) {
    session.run_sql(sql);
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success) << sql << ": " << session.status().text;
  }
  // Two rows have been inserted but the count is still 3, because the catalogue is not reloaded
  // while the transaction is open.
  EXPECT_EQ(find_table(session.catalog(), "small")->row_count, std::optional<std::int64_t>(3));
  session.run_sql("COMMIT");
  ASSERT_TRUE(settle(session));
  // After COMMIT the reload shows all 5 rows.
  EXPECT_EQ(find_table(session.catalog(), "small")->row_count, std::optional<std::int64_t>(5));
  run_ok(*locker, "UNLOCK TABLES");
}

TEST_F(MysqlEngine, CommentsOnlyAndRowsPastTheLimit) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  // Each of the three comment styles on its own counts as a statement with no result set and zero
  // affected rows.
  for (const char* comment : {"-- nothing to run", "/* at all */", "# nor here"}) {
    auto r = run_ok(*connection, comment);
    EXPECT_FALSE(r.has_result_set) << comment;
    EXPECT_EQ(r.affected_rows, std::optional<std::uint64_t>(0)) << comment;
  }

  run_ok(*connection, "CREATE TABLE many (n INT PRIMARY KEY)");
  run_ok(*connection, "INSERT INTO many SELECT seq FROM seq_1_to_20000");
  // On an error this records the failure and returns an empty QueryResult, so the test carries on.
  auto stop = [&](const std::string& sql) {
    auto r = run_statement(*connection, sql, RowsPastLimit::Stop);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : QueryResult{};
  };
  // With Stop, 20000 rows are cut at 1000 and the last row kept is 1000.
  auto cut = stop("SELECT n FROM many ORDER BY n");
  EXPECT_EQ(cut.rows.size(), 1000u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.rows.back().at(0), CellValue::integer(1000));
  // The connection answers normally after a read was stopped.
  EXPECT_EQ(run_ok(*connection, "SELECT 1").rows.at(0).at(0), CellValue::integer(1));

  // Stopping a read inside a transaction leaves the transaction as it was.
  run_ok(*connection, "BEGIN");
  run_ok(*connection, "INSERT INTO many VALUES (0)");
  EXPECT_TRUE(stop("SELECT n FROM many").truncated);
  // The count of 20001 still includes the uncommitted insert, so stopping the read did not end the
  // transaction.
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM many").rows.at(0).at(0), CellValue::integer(20001));
  run_ok(*connection, "ROLLBACK");
  // The rollback removes that row, which shows that the transaction was still open up to this
  // point.
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM many").rows.at(0).at(0), CellValue::integer(20000));

  // A statement that changes data is read to its end: all of it happened.
  auto changed = run_statement(*connection, "DELETE FROM many WHERE n > 5000 RETURNING n", RowsPastLimit::Drain);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_TRUE(changed->truncated);
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM many").rows.at(0).at(0), CellValue::integer(5000));
}

// A browse that fails inside the user's transaction (a table the user may not read) leaves the
// transaction open, and its insert is committed by COMMIT.
TEST_F(MysqlEngine, BrowsingLeavesTheUsersTransactionOpen) {
  const std::string user = mysql_test::unique_name("dbc_reader");
  const std::string password = "pw" + user;
  auto owner = connect_scratch();
  ASSERT_TRUE(owner);
  run_ok(*owner, "CREATE TABLE mine (n INT)");
  run_ok(*owner, "CREATE TABLE secret (n INT)");
  // The user may read and insert into mine only, so reading secret fails with a permission error.
  run_ok(*admin_, "CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + password + "'");
  run_ok(*admin_, "GRANT SELECT, INSERT ON `" + database_ + "`.mine TO '" + user + "'@'%'");

  Session session;
  ConnectionProfile profile = mysql_test::profile_for(*server_, database_);
  profile.id = Uuid::random_v4();
  profile.user = user;
  session.sync_connections({profile});
  session.remember_password(profile.id, password);
  session.connect_active();
  ASSERT_TRUE(settle(session));
  ASSERT_TRUE(session.live()) << session.status().text;
  // Runs one statement through the worker and expects it to finish within the limit and succeed.
  auto run = [&](const std::string& sql) {
    session.run_sql(sql);
    EXPECT_TRUE(settle(session)) << sql;
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success) << sql << ": " << session.status().text;
  };
  run("BEGIN");
  run("INSERT INTO mine VALUES (1)");
  EXPECT_TRUE(session.in_transaction());
  // The browse of secret fails with error 1142 inside the open transaction.
  session.select_table(database_, "secret");
  ASSERT_TRUE(settle(session));
  EXPECT_TRUE(session.status().text.starts_with("ERROR 1142 (42000)")) << session.status().text;
  EXPECT_TRUE(session.in_transaction());
  run("COMMIT");
  EXPECT_FALSE(session.in_transaction());
  // The owner's connection sees the row, so COMMIT committed the insert made before the failed
  // browse.
  EXPECT_EQ(run_ok(*owner, "SELECT COUNT(*) FROM mine").rows.at(0).at(0), CellValue::integer(1));
  run_ok(*admin_, "DROP USER '" + user + "'@'%'");
}

TEST(MysqlPlainRead, OnlyWhatTheTextProvesChangesNothingMayBeCut) {
  struct Case {
    const char* sql;
    bool plain;
  };
  const Case cases[] = {
      {"SELECT * FROM t", true},
      {"  /* why */ select count(*), max(a) from t where b in (select c from u)", true},
      {"(SELECT a FROM t) UNION (SELECT a FROM u)", true},
      {"SELECT CAST(a AS DECIMAL(10,2)), CONCAT(b, 'INTO'), `for`, 'lock' FROM t", true},
      {"SELECT @v, a FROM t", true},
      {"VALUES (1), (2)", true},
      {"SELECT * FROM t INTO OUTFILE '/tmp/x'", false},
      {"SELECT * INTO DUMPFILE '/tmp/x' FROM t", false},
      {"SELECT a INTO @v FROM t", false},
      {"SELECT a FROM t FOR UPDATE", false},
      {"SELECT a FROM t LOCK IN SHARE MODE", false},
      {"SELECT @n := @n + 1 FROM t", false},
      {"SELECT note(a) FROM t", false},
      {"SELECT db.lower(a) FROM t", false},
      {"SELECT SLEEP(1), a FROM t", false},
      {"SELECT a FROM t WHERE GET_LOCK('x', 0)", false},
      {"SELECT NEXTVAL(s)", false},
      {"SELECT a FROM t /*!50000 INTO OUTFILE '/tmp/x' */", false},
      {"WITH x AS (SELECT 1) SELECT * FROM x", false},
      {"UPDATE t SET a = 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_plain_read(c.sql), c.plain) << c.sql;
}

// Allowing a statement to stop (as the window does for what its guard lets run unasked) never
// cuts a SELECT that writes.
TEST_F(MysqlEngine, AWritingSelectIsNeverCutAtTheRowLimit) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  // INTO OUTFILE can only write under the server's secure_file_priv folder.
  auto folder = run_ok(*connection, "SELECT @@secure_file_priv").rows.at(0).at(0);
  ASSERT_FALSE(folder.is_null()) << "the server must be started by scripts/test-servers, which sets secure_file_priv";
  const std::string path = folder.as_text() + "/" + database_ + ".txt";
  run_ok(*connection, "CREATE TABLE many (n INT PRIMARY KEY)");
  run_ok(*connection, "INSERT INTO many SELECT seq FROM seq_1_to_150000");
  // Although Stop is allowed, all 150000 rows must reach the file, one per line.
  auto written = run_statement(*connection, "SELECT n FROM many ORDER BY n INTO OUTFILE '" + path + "'",
                               RowsPastLimit::Stop);
  ASSERT_TRUE(written.has_value()) << written.error();
  std::ifstream file(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  EXPECT_EQ(lines, 150000u);
  std::filesystem::remove(path);

  run_ok(*connection, "CREATE TABLE notes (n INT)");
  // A function that writes a row each time it is called, so every evaluated row leaves a trace in
  // notes.
  run_ok(*connection, "CREATE FUNCTION note(v INT) RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO notes VALUES (v); "
                      "RETURN v; END");
  // The result is cut at 1000 rows, but notes gets all 5000 rows, so the statement ran to its end.
  auto noted = run_statement(*connection, "SELECT note(n) FROM many WHERE n <= 5000", RowsPastLimit::Stop);
  ASSERT_TRUE(noted.has_value()) << noted.error();
  EXPECT_TRUE(noted->truncated);
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM notes").rows.at(0).at(0), CellValue::integer(5000));
}

TEST_F(MysqlEngine, WithoutDefaultDatabaseTheCatalogueIsAnEmptyMysqlSchema) {
  auto connection = mysql_test::connect_or_fail(mysql_test::profile_for(*server_, ""), server_->password);
  ASSERT_TRUE(connection);
  auto catalog = connection->load_catalog();
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // Without a default database, the catalogue is a single schema named "mysql" that holds no
  // tables.
  EXPECT_EQ(*catalog, (Catalog{{CatalogSchema{"mysql", {}}}}));
}

}  // namespace
}  // namespace db_client
