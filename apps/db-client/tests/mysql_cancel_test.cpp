// Engine-level cancellation: the statement runs on one thread, the target fires from another,
// and a kill reaches only the work of its own ticket.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "mysql_test_server.h"

namespace db_client {
namespace {

using mysql_test::run_ok;
using namespace std::chrono_literals;

class MysqlCancel : public mysql_test::ServerTest {
 protected:
  // Waits until the server shows the connection running a statement that starts with `prefix`,
  // so that the kill cannot arrive before the statement it means.
  void wait_until_running(const CellValue& connection_id, const std::string& prefix) {
    const std::string sql = "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                            connection_id.display_text() + " AND info LIKE '" + prefix + "%'";
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (run_ok(*admin_, sql).rows.at(0).at(0) == CellValue::integer(1)) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the statement never started";
  }

  // Starts `sql` on its own thread and returns its outcome and how long it took.
  static std::future<std::pair<Expected<QueryResult>, std::chrono::steady_clock::duration>> start(
      EngineConnection& connection, std::string sql) {
    return std::async(std::launch::async, [&connection, sql] {
      const auto begin = std::chrono::steady_clock::now();
      auto result = run_statement(connection, sql);
      return std::make_pair(std::move(result), std::chrono::steady_clock::now() - begin);
    });
  }
};

TEST_F(MysqlCancel, KillQueryStopsALongStatementAndNothingAfterIt) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  const CellValue id = run_ok(*connection, "SELECT CONNECTION_ID()").rows.at(0).at(0);
  auto target = connection->cancel_target();

  auto outcome = start(*connection, "SELECT SLEEP(30)");
  wait_until_running(id, "SELECT SLEEP");
  target->fire();
  auto [result, took] = outcome.get();
  // Interrupted, SLEEP either ends the statement with an error or returns 1 at once.
  if (result) {
    EXPECT_EQ(result->rows.at(0).at(0), CellValue::integer(1));
  }
  EXPECT_LT(took, 20s);
  // Until its ticket is retired, nothing more runs under a fired ticket.
  auto refused = run_statement(*connection, "SELECT 7");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kCancelledBeforeSent);
  connection->retire_cancel_target();

  // The kill (sent again until the ticket ended) and a late fire reach neither the next
  // statement nor a catalogue read: SLEEP returns 0 when it was not interrupted.
  target->fire();
  EXPECT_EQ(run_ok(*connection, "SELECT SLEEP(0.3)").rows.at(0).at(0), CellValue::integer(0));
  EXPECT_TRUE(load_catalog(*connection).has_value());
  EXPECT_EQ(run_ok(*connection, "SELECT 7").rows.at(0).at(0), CellValue::integer(7));
}

TEST_F(MysqlCancel, ACancelBeforeTheStatementIsSentStopsItThere) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  run_ok(*connection, "CREATE TABLE marks (n INT)");
  connection->cancel_target()->fire();
  auto stopped = run_statement(*connection, "INSERT INTO marks VALUES (1)");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kCancelledBeforeSent);
  EXPECT_FALSE(load_catalog(*connection).has_value()) << "the ticket covers the catalogue read after it";
  connection->retire_cancel_target();
  EXPECT_EQ(run_ok(*connection, "SELECT COUNT(*) FROM marks").rows.at(0).at(0), CellValue::integer(0));
}

TEST_F(MysqlCancel, ACancelThatCannotLogInLeavesTheStatementAlone) {
  // A user whose password changes after login: the cancel's second connection is refused.
  const std::string user = mysql_test::unique_name("dbc_cancel");
  for (const char* host : {"%", "localhost"}) {
    run_ok(*admin_, "CREATE USER '" + user + "'@'" + host + "' IDENTIFIED BY 'first'");
  }
  auto profile = mysql_test::profile_for(*server_, "");
  profile.user = user;
  auto connection = mysql_test::connect_or_fail(profile, "first");
  ASSERT_TRUE(connection);
  for (const char* host : {"%", "localhost"}) {
    run_ok(*admin_, "ALTER USER '" + user + "'@'" + host + "' IDENTIFIED BY 'second'");
  }
  const CellValue id = run_ok(*connection, "SELECT CONNECTION_ID()").rows.at(0).at(0);

  auto target = connection->cancel_target();
  auto outcome = start(*connection, "SELECT SLEEP(1) AS slept");
  wait_until_running(id, "SELECT SLEEP");
  target->fire();
  auto [result, took] = outcome.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->rows.at(0).at(0), CellValue::integer(0));  // slept the full second
  EXPECT_GE(took, 900ms);

  connection.reset();
  for (const char* host : {"%", "localhost"}) run_ok(*admin_, "DROP USER '" + user + "'@'" + host + "'");
}

}  // namespace
}  // namespace db_client
