// Cancelling a long statement through the session on the real PostgreSQL and MariaDB servers:
// the statement returns at once, its outcome is dropped and the previous result stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "session/session.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> server_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

#define REQUIRE_SERVER(var, name)                                                          \
  auto var = server_env(name);                                                              \
  if (!var) {                                                                               \
    const char* ci = std::getenv("CI");                                                     \
    if (ci != nullptr && std::string(ci) == "true") FAIL() << name << " is not set: start scripts/test-servers"; \
    GTEST_SKIP() << name << " is not set";                                                  \
  }

ConnectionProfile pg_profile(const std::string& conninfo) {
  std::map<std::string, std::string> kv;
  std::istringstream in(conninfo);
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    if (eq != std::string::npos) kv[item.substr(0, eq)] = item.substr(eq + 1);
  }
  ConnectionProfile p;
  p.id = Uuid::random_v4();
  p.name = "pg";
  p.engine = EngineKind::PostgreSQL;
  p.host = kv["host"];
  p.port = static_cast<std::uint16_t>(std::stoi(kv["port"]));
  p.user = kv["user"];
  p.password = kv["password"];
  p.database = kv["dbname"];
  return p;
}

ConnectionProfile mysql_profile(const std::string& target) {
  auto c1 = target.find(':');
  auto c2 = target.find(':', c1 + 1);
  auto c3 = target.find(':', c2 + 1);
  auto c4 = target.rfind(':');
  ConnectionProfile p;
  p.id = Uuid::random_v4();
  p.name = "mysql";
  p.engine = EngineKind::MySQL;
  p.host = target.substr(0, c1);
  p.port = static_cast<std::uint16_t>(std::stoi(target.substr(c1 + 1, c2 - c1 - 1)));
  p.user = target.substr(c2 + 1, c3 - c2 - 1);
  p.password = target.substr(c3 + 1, c4 - c3 - 1);
  p.database = target.substr(c4 + 1);
  return p;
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
  REQUIRE_SERVER(conninfo, "DB_CLIENT_TEST_PG");
  Session session;
  session.add_local_connection(pg_profile(*conninfo));
  cancel_sleep(session, "SELECT pg_sleep(30)");
}

TEST(ServerCancel, MysqlSleepThroughTheSession) {
  REQUIRE_SERVER(target, "DB_CLIENT_TEST_MYSQL");
  Session session;
  session.add_local_connection(mysql_profile(*target));
  cancel_sleep(session, "SELECT SLEEP(30)");
}

}  // namespace
}  // namespace db_client
