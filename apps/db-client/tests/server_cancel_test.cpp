// Cancelling a long statement through the session on the real PostgreSQL and MariaDB servers:
// the statement returns at once, its outcome is dropped and the previous result stays.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/engine.h"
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

}  // namespace
}  // namespace db_client
