// Cancelling through the session on the real PostgreSQL and MariaDB servers: a long statement
// returns at once, its outcome is dropped and the previous result stays; a statement still queued
// behind other work never runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engines/connect.h"
#include "session/session.h"
#include "testing/require_server.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

// Runs a sleeping statement, cancels it once the worker has started it, and checks what the
// user sees: "Cancelling query…", then the previous result, no new history, no status.
void cancel_sleep(Session& session, const std::string& sleep_sql) {
  ASSERT_TRUE(session.live()) << session.status().text;
  session.run_sql("SELECT 1 AS earlier");
  session.wait_worker();
  ASSERT_TRUE(session.query_result().has_value()) << session.status().text;
  const QueryResult earlier = *session.query_result();
  const auto history = session.history().entries().size();

  auto started = std::chrono::steady_clock::now();
  session.run_sql(sleep_sql);
  std::this_thread::sleep_for(200ms);
  bool cancelled = false;
  while (!cancelled && std::chrono::steady_clock::now() - started < 10s) {
    cancelled = session.cancel_running();
    if (!cancelled) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(session.status(), SessionStatus::progress("Cancelling query…"));
  EXPECT_FALSE(session.cancel_running());

  while (session.running() && std::chrono::steady_clock::now() - started < 20s) {
    session.wait_for_reply(100ms);
    session.poll_worker();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the statement ran to its end";
  EXPECT_FALSE(session.running().has_value());
  EXPECT_EQ(session.status(), SessionStatus::none());
  EXPECT_EQ(*session.query_result(), earlier);
  EXPECT_EQ(session.history().entries().size(), history);

  // The connection is still usable.
  session.run_sql("SELECT 2 AS later");
  session.wait_worker();
  ASSERT_TRUE(session.query_result().has_value());
  EXPECT_EQ(session.query_result()->rows.at(0).at(0), CellValue::integer(2));
}

struct SleepCase {
  test_servers::ServerKind kind;
  const char* sleep_sql;
};

class ServerCancel : public ::testing::TestWithParam<SleepCase> {};

TEST_P(ServerCancel, SleepThroughTheSession) {
  DBC_REQUIRE_SERVER(target, GetParam().kind);
  Session session;
  auto profile = test_servers::server_profile(target, GetParam().kind, target.database);
  profile.password = target.password;
  session.add_local_connection(profile);
  cancel_sleep(session, GetParam().sleep_sql);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCancel,
                         ::testing::Values(SleepCase{test_servers::ServerKind::PostgreSQL, "SELECT pg_sleep(30)"},
                                           SleepCase{test_servers::ServerKind::MySQL, "SELECT SLEEP(30)"}),
                         [](const auto& info) {
                           return info.param.kind == test_servers::ServerKind::PostgreSQL ? "Postgres" : "Mysql";
                         });

// A table of its own locked by a second session, so that a page of it waits in the worker for as
// long as the test wants; the queued statement behind that page is cancelled.
struct QueueCase {
  test_servers::ServerKind kind;
  const char* lock_sql;    // {} is the table
  const char* unlock_sql;
};

class QueuedCancel : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueuedCancel, AStatementQueuedBehindALockedTablePageNeverRuns) {
  DBC_REQUIRE_SERVER(target, GetParam().kind);
  const bool mysql = GetParam().kind == test_servers::ServerKind::MySQL;
  const std::string table = "dbc_queued_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}() % 100000);
  const std::string schema = mysql ? target.database : "public";
  auto profile = test_servers::server_profile(target, GetParam().kind, target.database);
  auto admin = connect(profile, target.password);
  ASSERT_TRUE(admin.has_value()) << admin.error();
  auto admin_run = [&](const std::string& sql) {
    auto r = run_statement(**admin, sql);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error());
  };
  admin_run("CREATE TABLE " + table + " (n INT)");

  Session session;
  profile.password = target.password;
  session.add_local_connection(profile);
  ASSERT_TRUE(session.live()) << session.status().text;
  session.run_sql("SELECT 1 AS earlier");
  session.wait_worker();
  const QueryResult earlier = *session.query_result();

  {
    // The lock is released on every way out of this block.
    struct Unlock {
      std::function<void()> run;
      ~Unlock() { run(); }
    } unlock{[&] { admin_run(GetParam().unlock_sql); }};
    for (const std::string& sql : {std::string(mysql ? "" : "BEGIN"), fmt::format(fmt::runtime(GetParam().lock_sql), table)}) {
      if (!sql.empty()) admin_run(sql);
    }
    session.select_table(schema, table);
    session.run_sql("INSERT INTO " + table + " VALUES (1)");
    ASSERT_TRUE(session.cancel_running());
    EXPECT_EQ(session.status(), SessionStatus::progress("Cancelling query…"));
    EXPECT_FALSE(session.cancel_running());
  }
  const auto released = std::chrono::steady_clock::now();
  session.wait_worker();
  EXPECT_LT(std::chrono::steady_clock::now() - released, 10s);
  EXPECT_EQ(session.status(), SessionStatus::none());
  EXPECT_EQ(*session.query_result(), earlier);
  EXPECT_EQ(session.history().entries().size(), 1u);
  EXPECT_TRUE(session.table_rows().has_value()) << "the page ahead of it was answered";
  auto count = run_statement(**admin, "SELECT COUNT(*) FROM " + table);
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(count->rows.at(0).at(0), CellValue::integer(0)) << "the cancelled INSERT ran";
  admin_run("DROP TABLE " + table);
}

INSTANTIATE_TEST_SUITE_P(Servers, QueuedCancel,
                         ::testing::Values(QueueCase{test_servers::ServerKind::PostgreSQL,
                                                     "LOCK TABLE {} IN ACCESS EXCLUSIVE MODE", "ROLLBACK"},
                                           QueueCase{test_servers::ServerKind::MySQL, "LOCK TABLES {} WRITE",
                                                     "UNLOCK TABLES"}),
                         [](const auto& info) {
                           return info.param.kind == test_servers::ServerKind::PostgreSQL ? "Postgres" : "Mysql";
                         });

}  // namespace
}  // namespace db_client
