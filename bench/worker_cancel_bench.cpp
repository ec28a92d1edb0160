// Cancel latency on SQLite: from Session::cancel_running to the cancelled statement's reply
// having been applied, against the library's own latency (interrupting a statement running on
// another thread of this program and joining that thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engines/connect.h"
#include "session/session.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLong =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
    "SELECT count(*) FROM c";

void BM_DirectInterrupt(benchmark::State& state) {
  auto connection = connect(sample_profile(), "");
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto target = (*connection)->cancel_target();
    std::thread runner([&] { benchmark::DoNotOptimize(run_statement(**connection, kLong)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto started = Clock::now();
    target->fire();
    runner.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    (*connection)->retire_cancel_target();
  }
}

void BM_SessionCancel(benchmark::State& state) {
  Session session;
  session.add_local_connection(sample_profile());
  for (auto _ : state) {
    session.run_sql(kLong);
    // As a user would: the statement is well under way (a cancel sent sooner would withdraw it
    // from the worker's queue instead of interrupting it).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Clock::time_point started;
    for (;;) {
      started = Clock::now();
      if (session.cancel_running()) break;
      std::this_thread::yield();
    }
    session.wait_worker();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (session.running() || session.status().kind != SessionStatus::Kind::None) {
      state.SkipWithError("the cancelled reply was not applied");
      return;
    }
  }
}

BENCHMARK(BM_DirectInterrupt)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(31)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SessionCancel)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(31)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace db_client

BENCHMARK_MAIN();
