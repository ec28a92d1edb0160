// Cancelling the statement in flight on the SQLite sample: the interrupt fires on the calling
// thread, the interrupted statement's outcome is discarded, only the statement the caller means
// can be hit, and a statement still queued behind other work is withdrawn before it runs.
// Part of the ThreadSanitizer run: DBC_TSAN_SUITE
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engines/connect.h"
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

  // The pause lets the worker start the statement, so that the cancel interrupts it while it runs
  // (a cancel sent earlier withdraws it from the queue instead).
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

// Holds the worker at a gate: in connecting, or in the next statement (a table page), until the
// test opens it. Everything else is the sample's.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return !closed; });
    --waiting;
  }
  void set_closed(bool value) {
    {
      std::lock_guard lock(mutex);
      closed = value;
    }
    changed.notify_all();
  }
  bool wait_until_waiting() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return waiting > 0; });
  }
};

class GatedSample final : public EngineConnection {
 public:
  GatedSample(std::unique_ptr<EngineConnection> inner, std::shared_ptr<Gate> gate)
      : EngineConnection(std::nullopt), inner_(std::move(inner)), gate_(std::move(gate)) {}
  EngineKind kind() const override { return inner_->kind(); }
  Expected<Catalog> load_catalog() override { return inner_->load_catalog(); }
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit past_limit) override {
    gate_->pass();
    return inner_->execute(sql, started, past_limit);
  }
  bool in_transaction() const override { return inner_->in_transaction(); }

 private:
  // The sample's own ticket opens with this one; it is retired when the next one opens.
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t) override { return inner_->cancel_target(); }
  std::unique_ptr<EngineConnection> inner_;
  std::shared_ptr<Gate> gate_;
};

TEST(QueuedCancel, AStatementQueuedBehindAConnectOrATablePageNeverRuns) {
  auto gate = std::make_shared<Gate>();
  Session session([gate](const ConnectionProfile& profile, const std::string& password)
                      -> Expected<std::unique_ptr<EngineConnection>> {
    gate->pass();
    auto inner = connect(profile, password);
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<GatedSample>(std::move(*inner), gate);
  });
  const std::string insert = "INSERT INTO genres (name) VALUES ('queued')";
  auto genres = [&] {
    session.run_sql("SELECT COUNT(*) FROM genres");
    session.wait_worker();
    return session.query_result()->rows.at(0).at(0);
  };

  // Behind a connect (the second one: adding the record waits for the first).
  session.add_local_connection(sample_profile());
  gate->set_closed(true);
  session.connect_active();
  ASSERT_TRUE(gate->wait_until_waiting()) << "the connect is under way";
  session.run_sql(insert);
  const QueryIdentity first = *session.running();
  ASSERT_TRUE(session.cancel_running());
  EXPECT_EQ(session.cancel_requested(), first);
  EXPECT_EQ(session.status(), SessionStatus::progress("Cancelling query…"));
  EXPECT_FALSE(session.cancel_running()) << "a second cancel reaches nothing";
  gate->set_closed(false);
  session.wait_worker();
  EXPECT_TRUE(session.live());
  EXPECT_FALSE(session.running().has_value());
  EXPECT_FALSE(session.cancel_requested().has_value());
  EXPECT_FALSE(session.query_result().has_value());
  EXPECT_TRUE(session.history().entries().empty());
  EXPECT_EQ(genres(), CellValue::integer(6)) << "the withdrawn INSERT never ran";

  // Behind a table page: the earlier result stays, nothing is recorded.
  const QueryResult earlier = *session.query_result();
  const auto generation = session.result_generation();
  gate->set_closed(true);
  session.select_table("main", "genres");
  ASSERT_TRUE(gate->wait_until_waiting()) << "the page is being read";
  session.run_sql(insert);
  ASSERT_TRUE(session.cancel_running());
  EXPECT_FALSE(session.cancel_running());
  gate->set_closed(false);
  session.wait_worker();
  EXPECT_EQ(session.status(), SessionStatus::none());
  EXPECT_EQ(*session.query_result(), earlier);
  EXPECT_EQ(session.result_generation(), generation);
  EXPECT_EQ(session.history().entries().size(), 1u);
  EXPECT_TRUE(session.table_rows().has_value()) << "the page ahead of it was answered";
  EXPECT_EQ(genres(), CellValue::integer(6));
}

}  // namespace
}  // namespace db_client
