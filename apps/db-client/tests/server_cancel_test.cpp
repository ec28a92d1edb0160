// Cancelling a long statement through the session on the real PostgreSQL and MariaDB servers:
// the statement returns at once, its outcome is dropped and the previous result stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "testing/server_env.h"
#include "engine/engine.h"
#include "session/session.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

#define REQUIRE_SERVER(var, name, getter)                                                  \
  auto var = getter();                                                                      \
  if (!var) {                                                                               \
    const char* ci = std::getenv("CI");                                                     \
    if (ci != nullptr && std::string(ci) == "true") FAIL() << name << " is not set: start scripts/test-servers"; \
    GTEST_SKIP() << name << " is not set";                                                  \
  }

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

TEST(ServerCancel, PostgresSleepThroughTheSession) {
  REQUIRE_SERVER(target, "DB_CLIENT_TEST_PG", test_servers::pg_target_from_env);
  Session session;
  auto profile = test_servers::server_profile(*target, EngineKind::PostgreSQL, target->database);
  profile.password = target->password;
  session.add_local_connection(profile);
  cancel_sleep(session, "SELECT pg_sleep(30)");
}

TEST(ServerCancel, MysqlSleepThroughTheSession) {
  REQUIRE_SERVER(target, "DB_CLIENT_TEST_MYSQL", test_servers::mysql_target_from_env);
  Session session;
  auto profile = test_servers::server_profile(*target, EngineKind::MySQL, target->database);
  profile.password = target->password;
  session.add_local_connection(profile);
  cancel_sleep(session, "SELECT SLEEP(30)");
}

}  // namespace
}  // namespace db_client
