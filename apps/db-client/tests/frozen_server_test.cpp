// A server that stops answering never holds the session: a cancel it does not answer is given
// up after Session::kCancelPatience (the connection is severed and the status says so), and
// closing the session waits at most DbWorker::kShutdownWait even when severing does not help.
// A scripted connection stands for the frozen server; the real ones are in frozen_backend_test.
// DBC_TSAN_SUITE
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "session/session.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;

// What the frozen server's statement waits for: a severed socket (when severing works) or the
// test letting it go at its end.
struct Freeze {
  std::mutex mutex;
  std::condition_variable changed;
  bool severed = false;
  bool released = false;
  bool sever_works = true;
  bool started = false;
  int severs = 0;

  // Waits until the frozen statement is under way on the worker (a cancel before that withdraws it).
  void wait_started() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
  }

  void sever() {
    std::lock_guard lock(mutex);
    ++severs;
    if (sever_works) severed = true;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class FrozenConnection final : public EngineConnection {
 public:
  explicit FrozenConnection(std::shared_ptr<Freeze> freeze) : EngineConnection(std::nullopt), freeze_(std::move(freeze)) {}
  EngineKind kind() const override { return EngineKind::PostgreSQL; }
  Expected<Catalog> load_catalog() override { return Catalog{}; }
  bool in_transaction() const override { return false; }
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point, RowsPastLimit) override {
    if (sql != "SELECT frozen") return QueryResult{};
    std::unique_lock lock(freeze_->mutex);
    freeze_->started = true;
    freeze_->changed.notify_all();
    freeze_->changed.wait(lock, [&] { return freeze_->severed || freeze_->released; });
    return std::unexpected(EngineError("server closed the connection unexpectedly", ErrorKind::Connection));
  }

 private:
  // The cancel reaches a server that never answers it; only severing ends the wait.
  class Target final : public CancelTarget {
   public:
    explicit Target(std::shared_ptr<Freeze> freeze) : freeze_(std::move(freeze)) {}
    void fire() override {}
    void sever() override { freeze_->sever(); }

   private:
    std::shared_ptr<Freeze> freeze_;
  };
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t) override { return std::make_shared<Target>(freeze_); }
  std::shared_ptr<Freeze> freeze_;
};

Connector frozen_connector(std::shared_ptr<Freeze> freeze) {
  return [freeze](const ConnectionProfile&, const std::string&) -> Expected<std::unique_ptr<EngineConnection>> {
    return std::unique_ptr<EngineConnection>(std::make_unique<FrozenConnection>(freeze));
  };
}

ConnectionProfile server_record() {
  ConnectionProfile profile;
  profile.id = Uuid::random_v4();
  profile.name = "Frozen";
  profile.engine = EngineKind::PostgreSQL;
  profile.host = "db.example";
  return profile;
}

TEST(FrozenServer, AnUnansweredCancelIsGivenUpAndSaidSo) {
  auto freeze = std::make_shared<Freeze>();
  Session session(frozen_connector(freeze));
  session.add_local_connection(server_record());
  ASSERT_TRUE(session.live());
  session.run_sql("SELECT frozen");
  freeze->wait_started();
  ASSERT_TRUE(session.cancel_running());
  const auto asked = Clock::now();
  while (session.running() && Clock::now() - asked < std::chrono::seconds(10)) {
    session.wait_for_reply(std::chrono::milliseconds(50));
    session.poll_worker();
  }
  const auto waited = Clock::now() - asked;
  EXPECT_FALSE(session.running());
  EXPECT_GE(waited, Session::kCancelPatience);
  EXPECT_LT(waited, Session::kCancelPatience + std::chrono::seconds(2));
  EXPECT_EQ(session.status(), SessionStatus::error(std::string(kCancelNotAnswered)));
  EXPECT_FALSE(session.live());
  EXPECT_FALSE(session.connections().at(0).connected);

  // A statement answered in time is not given up.
  session.connect_active();
  session.wait_worker();
  session.run_sql("SELECT 1");
  session.wait_worker();
  EXPECT_EQ(freeze->severs, 1);
}

TEST(FrozenServer, ClosingTheSessionWaitsAtMostTheShutdownBound) {
  for (bool sever_works : {true, false}) {
    SCOPED_TRACE(sever_works ? "severing ends the work" : "nothing ends the work");
    auto freeze = std::make_shared<Freeze>();
    freeze->sever_works = sever_works;
    auto session = std::make_unique<Session>(frozen_connector(freeze));
    session->add_local_connection(server_record());
    session->run_sql("SELECT frozen");
    freeze->wait_started();
    const auto closing = Clock::now();
    session.reset();
    const auto waited = Clock::now() - closing;
    EXPECT_LT(waited, DbWorker::kShutdownWait + std::chrono::milliseconds(500));
    EXPECT_GE(freeze->severs, 1);
    freeze->release();  // the thread left behind ends now
  }
  // The left-behind thread finishes on its own; give it the moment it needs before the process ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace db_client
