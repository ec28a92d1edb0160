// The worker thread and its protocol, against the SQLite sample and a few scripted connections.
// Part of the ThreadSanitizer run: DBC_TSAN_SUITE
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "worker/db_worker.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The recursive CTE stops only when x reaches 10^12, so count(*) keeps SQLite busy far longer than
// any test may run; only an interrupt ends it early.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) "
    "SELECT count(*) FROM c";

// Records a non-fatal failure naming the variant index when the reply is not a T. std::get then
// throws std::bad_variant_access, so a wrong kind ends the test instead of returning the wrong
// alternative.
template <typename T>
T& as(WorkerReply& reply) {
  EXPECT_TRUE(std::holds_alternative<T>(reply)) << "reply kind " << reply.index();
  return std::get<T>(reply);
}

// Copies the profile into a heap object that the Connect request owns through a unique_ptr, so the
// caller's profile stays usable for later requests and checks.
worker_request::Connect connect_request(const ConnectionProfile& profile) {
  return {std::make_unique<ConnectionProfile>(profile)};
}

// A connection scripted by the test: the catalogue can fail, statements and catalogue loads can
// be held at a gate until the test lets them go, and a transaction can be declared open.
class ScriptedConnection final : public EngineConnection {
 public:
  // Shared through shared_ptr by the test thread, the worker thread and each cancel target. The
  // mutex guards the plain fields, and changed is notified whenever a counter moves or a gate
  // opens. fired is atomic because Target::fire bumps it without taking the mutex.
  struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    bool catalog_fails = false;
    bool hold = false;          // statements wait at the gate
    bool hold_catalog = false;  // catalogue loads wait at the gate
    bool in_transaction = false;
    // Counts of calls now inside execute and load_catalog. They rise before the gate wait, so a
    // test waiting for 1 knows the worker has reached the gate.
    int executing = 0;
    int loading = 0;
    int catalogs_loaded = 0;
    // Filled before the gate wait, so a statement that was held still appears, while a withdrawn
    // one never does.
    std::vector<std::string> executed;
    std::atomic<int> fired{0};

    // Waits until `done` holds; false after ten seconds.
    template <typename F>
    bool wait_for(F done) {
      // The predicate form survives spurious wakeups and returns the predicate's value when the
      // ten seconds run out.
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
    // Opens both gates at once. Every waiter re-checks its predicate after notify_all, so the
    // notify may come after the lock is dropped.
    void release() {
      {
        std::lock_guard lock(mutex);
        hold = false;
        hold_catalog = false;
      }
      changed.notify_all();
    }
  };

  // Counts how often it is fired and interrupts nothing, so a cancelled statement or load still
  // runs to its normal end once its gate opens.
  class Target final : public CancelTarget {
   public:
    explicit Target(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void fire() override { ++script_->fired; }

   private:
    std::shared_ptr<Script> script_;
  };

  explicit ScriptedConnection(std::shared_ptr<Script> script)
      : EngineConnection(std::nullopt), script_(std::move(script)) {}
  EngineKind kind() const override { return EngineKind::SQLite; }
  // Announces itself through loading before waiting at the gate, then counts the load as finished
  // even when catalog_fails makes it return an error. catalogs_loaded therefore counts failed
  // loads as well. On success it returns the single schema "main" with no tables.
  Expected<Catalog> load_catalog() override {
    std::unique_lock lock(script_->mutex);
    ++script_->loading;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold_catalog; });
    --script_->loading;
    ++script_->catalogs_loaded;
    script_->changed.notify_all();
    if (script_->catalog_fails) return std::unexpected(std::string("catalogue unavailable"));
    return Catalog{{CatalogSchema{"main", {}}}};
  }
  // Statements starting with SELECT return one column, "sql", holding the statement's own text, so
  // "SELECT third" comes back as the cell "SELECT third" and a test can tell which statement ran.
  // Any other statement reports 0 affected rows. The row-limit argument is ignored.
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit) override {
    std::unique_lock lock(script_->mutex);
    ++script_->executing;
    script_->executed.emplace_back(sql);
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold; });
    --script_->executing;
    script_->changed.notify_all();
    if (sql.starts_with("SELECT")) {
      ResultBuilder builder({"sql"}, started);
      builder.add_row({CellValue::text(std::string(sql))});
      return builder.finish();
    }
    return affected_result(0, started);
  }
  // Read under the mutex because the worker thread calls it while the test may flip the flag
  // between requests.
  bool in_transaction() const override {
    std::lock_guard lock(script_->mutex);
    return script_->in_transaction;
  }

 private:
  // The query number passed in is ignored. Each target shares the Script, so every fire lands in
  // the same counter.
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t) override { return std::make_shared<Target>(script_); }

  std::shared_ptr<Script> script_;
};

// Ignores the profile and the password. Every connect yields a new ScriptedConnection over the
// same Script, so reconnects keep the counters.
Connector scripted(const std::shared_ptr<ScriptedConnection::Script>& script) {
  return [script](const ConnectionProfile&, const std::string&) -> Expected<std::unique_ptr<EngineConnection>> {
    return std::make_unique<ScriptedConnection>(script);
  };
}

// All four requests are queued before any reply is read. wait_all hands the replies back in send
// order, one per request.
TEST(WorkerTest, ServesRequestsInOrderWithTheirIdentities) {
  DbWorker worker;
  ConnectionProfile sample = sample_profile();
  worker.send(connect_request(sample));
  worker.send(worker_request::RunQuery{"SELECT count(*) FROM tracks", {sample.id, 1}});
  // Schema, table, connection, then 5 rows from offset 10, as the reply checks below confirm:
  // offset 10, 5 rows.
  worker.send(worker_request::BrowseTable{"main", "tracks", sample.id, 5, 10});
  worker.send(worker_request::RunQuery{"SELECT * FROM no_such_table", {sample.id, 2}});
  // pending counts requests sent and not yet collected, so it is 4 here and falls to 0 once
  // wait_all has returned their replies.
  EXPECT_EQ(worker.pending(), 4u);

  auto replies = worker.wait_all();
  EXPECT_EQ(worker.pending(), 0u);
  ASSERT_EQ(replies.size(), 4u);

  auto& connected = as<worker_reply::Connected>(replies[0]);
  EXPECT_EQ(connected.connection_id, sample.id);
  EXPECT_EQ(connected.name, "Sample · chinook");
  EXPECT_FALSE(connected.catalog.schemas.empty());

  auto& count = as<worker_reply::QueryFinished>(replies[1]);
  EXPECT_EQ(count.identity, (QueryIdentity{sample.id, 1}));
  ASSERT_TRUE(count.outcome.has_value());
  EXPECT_EQ(count.outcome->rows.size(), 1u);
  EXPECT_FALSE(count.catalog_follows) << "a SELECT brings no refreshed catalogue";

  auto& page = as<worker_reply::TableRows>(replies[2]);
  EXPECT_EQ(page.table, "tracks");
  EXPECT_EQ(page.offset, 10u);
  ASSERT_TRUE(page.outcome.has_value());
  EXPECT_EQ(page.outcome->rows.size(), 5u);

  // A failing statement is still answered with a QueryFinished carrying its identity; only the
  // outcome holds an error.
  auto& failed = as<worker_reply::QueryFinished>(replies[3]);
  EXPECT_EQ(failed.identity.query_number, 2u);
  EXPECT_FALSE(failed.outcome.has_value());
}

// CREATE TABLE returns no result columns, so its outcome sets catalog_follows. A third reply,
// CatalogLoaded, then arrives with the same identity and already lists the new table.
TEST(WorkerTest, StatementWithoutResultColumnsReloadsTheCatalogue) {
  DbWorker worker;
  ConnectionProfile sample = sample_profile();
  worker.send(connect_request(sample));
  worker.send(worker_request::RunQuery{"CREATE TABLE notes (body TEXT)", {sample.id, 1}});
  auto replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 3u);
  auto& created = as<worker_reply::QueryFinished>(replies[1]);
  ASSERT_TRUE(created.outcome.has_value());
  EXPECT_TRUE(created.catalog_follows);
  auto& loaded = as<worker_reply::CatalogLoaded>(replies[2]);
  EXPECT_EQ(loaded.identity, created.identity);
  ASSERT_TRUE(loaded.catalog.has_value());
  const auto& tables = loaded.catalog->schemas.at(0).tables;
  EXPECT_TRUE(std::any_of(tables.begin(), tables.end(), [](const auto& t) { return t.name == "notes"; }));
}

// Five replies: Connected, three QueryFinished and one CatalogLoaded. The reload is attributed to
// COMMIT, query 3, the first statement outside the transaction.
TEST(WorkerTest, TheCatalogueWaitsForTheUsersTransactionToEnd) {
  DbWorker worker;
  ConnectionProfile sample = sample_profile();
  worker.send(connect_request(sample));
  worker.send(worker_request::RunQuery{"BEGIN", {sample.id, 1}});
  worker.send(worker_request::RunQuery{"CREATE TABLE notes (body TEXT)", {sample.id, 2}});
  worker.send(worker_request::RunQuery{"COMMIT", {sample.id, 3}});
  auto replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_FALSE(as<worker_reply::QueryFinished>(replies[1]).catalog_follows);
  EXPECT_FALSE(as<worker_reply::QueryFinished>(replies[2]).catalog_follows) << "read inside the transaction";
  EXPECT_TRUE(as<worker_reply::QueryFinished>(replies[3]).catalog_follows);
  auto& loaded = as<worker_reply::CatalogLoaded>(replies[4]);
  EXPECT_EQ(loaded.identity.query_number, 3u);
  ASSERT_TRUE(loaded.catalog.has_value());
  const auto& tables = loaded.catalog->schemas.at(0).tables;
  EXPECT_TRUE(std::any_of(tables.begin(), tables.end(), [](const auto& t) { return t.name == "notes"; }));
}

// Every good connect loads a catalogue that fails, and a connect for bad's id fails outright. Each
// of the seven requests gets exactly one reply.
TEST(WorkerTest, ConnectionStatesDecideWhatStatementsReach) {
  auto script = std::make_shared<ScriptedConnection::Script>();
  script->catalog_fails = true;
  ConnectionProfile good = sample_profile();
  ConnectionProfile bad = sample_profile();
  bad.name = "Unreachable";
  DbWorker worker([&](const ConnectionProfile& profile, const std::string&)
                      -> Expected<std::unique_ptr<EngineConnection>> {
    if (profile.id == bad.id) return std::unexpected(std::string("could not connect"));
    return std::make_unique<ScriptedConnection>(script);
  });

  // Before any connect, a statement for another connection than the held one, and after a
  // failed connect: none of them reaches a database.
  worker.send(worker_request::RunQuery{"SELECT 1", {good.id, 1}});
  worker.send(connect_request(good));
  worker.send(worker_request::RunQuery{"SELECT 2", {good.id, 2}});
  // Refused while good's connection is held, because it names another connection.
  worker.send(worker_request::RunQuery{"SELECT 3", {bad.id, 3}});
  worker.send(worker_request::BrowseTable{"main", "t", bad.id, 100, 0});
  // Answered with ConnectFailed carrying the profile's name and the connector's error text.
  worker.send(connect_request(bad));
  worker.send(worker_request::RunQuery{"SELECT 4", {good.id, 4}});
  auto replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 7u);

  // Collapses a QueryFinished into "ok" or its error text so that the refusals compare as strings.
  auto error_of = [](WorkerReply& reply) {
    auto& finished = as<worker_reply::QueryFinished>(reply);
    return finished.outcome ? std::string("ok") : finished.outcome.error();
  };
  EXPECT_EQ(error_of(replies[0]), "No live connection");
  auto& connected = as<worker_reply::Connected>(replies[1]);
  EXPECT_TRUE(connected.catalog.schemas.empty()) << "a catalogue error yields an empty catalogue";
  EXPECT_EQ(connected.catalog_error, std::optional<std::string>("catalogue unavailable")) << "and says why";
  EXPECT_EQ(error_of(replies[2]), "ok");
  EXPECT_EQ(error_of(replies[3]), "No live connection");
  auto& page = as<worker_reply::TableRows>(replies[4]);
  ASSERT_FALSE(page.outcome.has_value());
  EXPECT_EQ(page.outcome.error(), "No live connection");
  auto& failed = as<worker_reply::ConnectFailed>(replies[5]);
  EXPECT_EQ(failed.name, "Unreachable");
  EXPECT_EQ(failed.error, "could not connect");
  EXPECT_EQ(error_of(replies[6]), "No live connection") << "a failed connect drops the earlier connection";
}

// The gate holds "SELECT first" inside execute, while the second and third statements wait in the
// worker's queue behind it.
TEST(WorkerTest, CancelReachesTheStatementExecutingOrWithdrawsAQueuedOne) {
  auto script = std::make_shared<ScriptedConnection::Script>();
  script->hold = true;
  ConnectionProfile profile = sample_profile();
  DbWorker worker(scripted(script));
  worker.send(connect_request(profile));
  worker.send(worker_request::RunQuery{"SELECT first", {profile.id, 1}});
  worker.send(worker_request::RunQuery{"SELECT second", {profile.id, 2}});
  worker.send(worker_request::RunQuery{"SELECT third", {profile.id, 3}});
  // Ensures the cancels below find statement 1 running and statements 2 and 3 still queued.
  ASSERT_TRUE(script->wait_for([&] { return script->executing == 1; }));

  EXPECT_TRUE(worker.cancel({profile.id, 2})) << "a queued statement is withdrawn";
  EXPECT_FALSE(worker.cancel({profile.id, 2})) << "and only once";
  EXPECT_EQ(script->fired.load(), 0) << "withdrawing fires nothing";
  // A running statement's cancel goes to its target and bumps fired. Target only counts, so
  // statement 1 still completes normally after release.
  EXPECT_TRUE(worker.cancel({profile.id, 1}));
  EXPECT_FALSE(worker.cancel({profile.id, 1})) << "a target fires once";
  EXPECT_EQ(script->fired.load(), 1);
  EXPECT_FALSE(worker.cancel({profile.id, 4})) << "a statement never sent is not reached";

  // Four replies: Connected, first, the withdrawn second answered with kWithdrawnBeforeRun, and
  // third.
  script->release();
  auto replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 4u);
  auto& withdrawn = as<worker_reply::QueryFinished>(replies[2]);
  EXPECT_EQ(withdrawn.identity.query_number, 2u);
  ASSERT_FALSE(withdrawn.outcome.has_value());
  EXPECT_EQ(withdrawn.outcome.error(), kWithdrawnBeforeRun);
  EXPECT_EQ(as<worker_reply::QueryFinished>(replies[3]).outcome->rows.at(0).at(0), CellValue::text("SELECT third"));
  EXPECT_THAT(script->executed, ElementsAre("SELECT first", "SELECT third")) << "the withdrawn statement never ran";
  // Once the statement has finished, cancel finds nothing and fires nothing, so fired stays at 1.
  EXPECT_FALSE(worker.cancel({profile.id, 3})) << "a finished statement is not reached";
  EXPECT_EQ(script->fired.load(), 1);
}

TEST(WorkerTest, StatementQueuedBehindAConnectIsWithdrawnBeforeItRuns) {
  auto script = std::make_shared<ScriptedConnection::Script>();
  // Its executing counter marks that the connector has been entered, and its hold flag blocks the
  // connector itself.
  auto gate = std::make_shared<ScriptedConnection::Script>();  // only its gate is used
  gate->hold = true;
  ConnectionProfile profile = sample_profile();
  DbWorker worker([&](const ConnectionProfile&, const std::string&) -> Expected<std::unique_ptr<EngineConnection>> {
    std::unique_lock lock(gate->mutex);
    ++gate->executing;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return !gate->hold; });
    return std::make_unique<ScriptedConnection>(script);
  });
  worker.send(connect_request(profile));
  worker.send(worker_request::RunQuery{"INSERT INTO t VALUES (1)", {profile.id, 1}});
  // Once the connector is blocked, statement 1 can only be queued, so the cancel withdraws it
  // rather than firing a target.
  ASSERT_TRUE(gate->wait_for([&] { return gate->executing == 1; })) << "the connect is under way";
  EXPECT_TRUE(worker.cancel({profile.id, 1}));
  gate->release();
  auto replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 2u);
  as<worker_reply::Connected>(replies[0]);
  EXPECT_EQ(as<worker_reply::QueryFinished>(replies[1]).outcome.error(), kWithdrawnBeforeRun);
  EXPECT_TRUE(script->executed.empty());
}

// Connecting loads the catalogue once, which is why catalogs_loaded starts at 1.
TEST(WorkerTest, CatalogueFollowsTheOutcomeAndWaitsForTheTransactionToEnd) {
  auto script = std::make_shared<ScriptedConnection::Script>();
  ConnectionProfile profile = sample_profile();
  DbWorker worker(scripted(script));
  worker.send(connect_request(profile));
  worker.wait_all();
  ASSERT_EQ(script->catalogs_loaded, 1);

  // Inside a transaction the statement's outcome comes alone; the first statement after the
  // transaction brings the postponed catalogue, even a SELECT.
  script->in_transaction = true;
  worker.send(worker_request::RunQuery{"CREATE TABLE a (x int)", {profile.id, 1}});
  auto in_transaction = worker.wait_all();
  ASSERT_EQ(in_transaction.size(), 1u);
  EXPECT_FALSE(as<worker_reply::QueryFinished>(in_transaction[0]).catalog_follows);
  EXPECT_EQ(script->catalogs_loaded, 1);
  script->in_transaction = false;
  worker.send(worker_request::RunQuery{"SELECT 1", {profile.id, 2}});
  auto after = worker.wait_all();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(as<worker_reply::QueryFinished>(after[0]).catalog_follows);
  auto& loaded = as<worker_reply::CatalogLoaded>(after[1]);
  EXPECT_EQ(loaded.identity.query_number, 2u);
  EXPECT_TRUE(loaded.catalog.has_value());
  EXPECT_EQ(script->catalogs_loaded, 2);

  // The outcome does not wait for the reload; the request stays outstanding until the
  // catalogue arrives, and the statement's cancel reaches the reload.
  script->hold_catalog = true;
  worker.send(worker_request::RunQuery{"DROP TABLE a", {profile.id, 3}});
  // wait_for_reply returns once a reply is ready. poll then collects whatever is ready without
  // waiting, here only the outcome.
  ASSERT_TRUE(worker.wait_for_reply(10s));
  auto first = worker.poll();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(as<worker_reply::QueryFinished>(first[0]).outcome.has_value());
  // The statement counts as outstanding until its CatalogLoaded is sent.
  EXPECT_EQ(worker.pending(), 1u);
  // Waiting until the reload sits in load_catalog ensures the cancel reaches the reload's target
  // rather than a finished statement.
  ASSERT_TRUE(script->wait_for([&] { return script->loading == 1; }));
  EXPECT_TRUE(worker.cancel({profile.id, 3}));
  EXPECT_EQ(script->fired.load(), 1);
  script->release();
  auto rest = worker.wait_all();
  ASSERT_EQ(rest.size(), 1u);
  // The cancelled reload still produces a CatalogLoaded reply. Its content is left unchecked.
  as<worker_reply::CatalogLoaded>(rest[0]);
  EXPECT_EQ(worker.pending(), 0u);

  // That catalogue was cancelled with its statement, so the next statement reads it again.
  worker.send(worker_request::RunQuery{"SELECT 2", {profile.id, 4}});
  // Two replies: the outcome, then the catalogue read again.
  auto again = worker.wait_all();
  ASSERT_EQ(again.size(), 2u);
  as<worker_reply::CatalogLoaded>(again[1]);
  worker.send(worker_request::RunQuery{"SELECT 3", {profile.id, 5}});
  EXPECT_EQ(worker.wait_all().size(), 1u) << "and then no more";
}

// A fresh worker has nothing to poll and nothing pending.
TEST(WorkerTest, PendingFollowsRepliesAndAGoneWorker) {
  DbWorker worker;
  EXPECT_TRUE(worker.poll().empty());
  EXPECT_EQ(worker.pending(), 0u);

  ConnectionProfile sample = sample_profile();
  worker.send(connect_request(sample));
  ASSERT_TRUE(worker.wait_for_reply(10s));
  EXPECT_EQ(worker.poll().size(), 1u);
  EXPECT_EQ(worker.pending(), 0u);

  // Shutdown is never answered: waiting for it ends when the thread has gone, and later
  // requests are dropped without counting.
  worker.send(worker_request::Shutdown{});
  // Shutdown is counted like any request until the thread has gone.
  EXPECT_EQ(worker.pending(), 1u);
  EXPECT_TRUE(worker.wait_all().empty());
  EXPECT_EQ(worker.pending(), 0u);
  // Sent after the thread has ended: it is not counted, and wait_all returns at once, empty.
  worker.send(worker_request::RunQuery{"SELECT 1", {sample.id, 1}});
  EXPECT_EQ(worker.pending(), 0u);
  EXPECT_TRUE(worker.wait_all().empty());
}

// The test finishes only if the destructor returns, which requires that neither endless statement
// runs to its end.
TEST(WorkerTest, DestroyingTheHandleInterruptsARunningStatement) {
  // Without the interrupt this statement runs for hours and the test times out.
  auto worker = std::make_unique<DbWorker>();
  ConnectionProfile sample = sample_profile();
  worker->send(connect_request(sample));
  worker->wait_all();
  worker->send(worker_request::RunQuery{kEndless, {sample.id, 1}});
  worker->send(worker_request::RunQuery{kEndless, {sample.id, 2}});
  // Usually gives the worker time to start the first statement. If it has not, both are still
  // queued, and destruction must return either way.
  std::this_thread::sleep_for(50ms);
  worker.reset();
  SUCCEED();
}

}  // namespace
}  // namespace db_client
