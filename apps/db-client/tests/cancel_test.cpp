// Cancelling the statement in flight on the SQLite sample: the interrupt fires on the calling
// thread, the interrupted statement's outcome is discarded, and only the statement the caller
// means can be hit. Part of the ThreadSanitizer run: DBC_TSAN_SUITE
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "session/session.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBillion =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
    "SELECT count(*) FROM c";

class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.add_local_connection(sample_profile());
    session_.run_sql("SELECT 'earlier' AS x");
    session_.wait_worker();
    ASSERT_TRUE(session_.query_result().has_value());
  }

  // The cancel succeeds once the worker has stored the statement's target. The pause first lets
  // SQLite begin stepping: an interrupt that arrives before that is not remembered by the engine.
  bool cancel_once_started() {
    std::this_thread::sleep_for(50ms);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (session_.cancel_running()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  Session session_;
};

TEST_F(CancelTest, LongStatementIsInterruptedAndItsOutcomeDropped) {
  const QueryResult earlier = *session_.query_result();
  session_.run_sql(kBillion);
  const QueryIdentity identity = *session_.running();
  ASSERT_TRUE(cancel_once_started());
  EXPECT_EQ(session_.cancel_requested(), identity);
  EXPECT_EQ(session_.status(), SessionStatus::progress("Cancelling query…"));
  EXPECT_FALSE(session_.cancel_running()) << "the target was taken by the first cancel";

  session_.wait_worker();
  EXPECT_EQ(session_.status(), SessionStatus::none());
  EXPECT_FALSE(session_.running().has_value());
  EXPECT_FALSE(session_.cancel_requested().has_value());
  EXPECT_EQ(*session_.query_result(), earlier);
  EXPECT_EQ(session_.history().entries().size(), 1u);
  EXPECT_EQ(session_.result_generation(), 1u);

  // The connection is usable afterwards.
  session_.run_sql("SELECT 2 AS x");
  session_.wait_worker();
  EXPECT_EQ(session_.query_result()->rows.at(0).at(0), CellValue::integer(2));
}

TEST_F(CancelTest, CancelAfterTheStatementFinishedLetsTheReplyApply) {
  EXPECT_FALSE(session_.cancel_running()) << "nothing in flight";
  session_.run_sql("SELECT 'later' AS x");
  ASSERT_TRUE(session_.wait_for_reply(30s));
  EXPECT_FALSE(session_.cancel_running());
  EXPECT_FALSE(session_.cancel_requested().has_value());
  EXPECT_EQ(session_.status(), SessionStatus::progress("Running…"));
  session_.poll_worker();
  EXPECT_EQ(session_.status().kind, SessionStatus::Kind::Success);
  EXPECT_EQ(session_.query_result()->rows.at(0).at(0), CellValue::text("later"));
  EXPECT_EQ(session_.history().entries().size(), 2u);
}

TEST_F(CancelTest, ClosingTheSessionDuringALongStatementDoesNotWaitForIt) {
  auto session = std::make_unique<Session>();
  session->add_local_connection(sample_profile());
  session->run_sql(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) "
      "SELECT count(*) FROM c");
  std::this_thread::sleep_for(20ms);
  session.reset();  // hangs for hours if the statement is not interrupted
  SUCCEED();
}

}  // namespace
}  // namespace db_client
