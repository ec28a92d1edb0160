// How long "SELECT SLEEP(30)" keeps running after its cancel target fires: the target opens a
// second connection and sends KILL QUERY, so the baseline in the same run is opening a
// connection and running one trivial statement. Target: median latency at most 200 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "mysql_bench_server.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy; odd counts take the middle value, even counts average the two middle ones, empty
// gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

void BM_CancelSleep(benchmark::State& state) {
  auto server = mysql_bench::server_or_skip(state);
  if (!server) return;
  const ConnectionProfile profile = mysql_bench::profile_for(*server, server->database);
  auto admin = connect_mysql(profile, server->password);
  auto connection = connect_mysql(profile, server->password);
  if (!admin || !connection) {
    state.SkipWithError(!admin ? admin.error().c_str() : connection.error().c_str());
    return;
  }
  // The id of the connection that will sleep, so the admin connection can find its statement in
  // the processlist.
  auto id = run_statement(**connection, "SELECT CONNECTION_ID()");
  if (!id) {
    state.SkipWithError(id.error().c_str());
    return;
  }
  // Counts processlist rows for that id whose running statement starts with SELECT SLEEP; a count
  // of 1 means the sleep is executing and a cancel can hit it.
  const std::string running_sql = "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                                   id->rows.at(0).at(0).display_text() + " AND info LIKE 'SELECT SLEEP%'";

  std::vector<double> latencies, baselines;
  int interrupted = 0;
  for (auto _ : state) {
    // A new cancel target is taken each iteration and retired once the statement has returned.
    auto target = (*connection)->cancel_target();
    // The sleep runs on another thread so this thread can poll for it and fire the cancel.
    auto outcome = std::async(std::launch::async, [&] { return run_statement(**connection, "SELECT SLEEP(30)"); });
    bool seen_running = false;
    // Polls up to 1000 times with 2 ms pauses, so firing never happens before the server shows the
    // statement running.
    for (int attempt = 0; attempt < 1000 && !seen_running; ++attempt) {
      auto running = run_statement(**admin, running_sql);
      seen_running = running && running->rows.at(0).at(0) == CellValue::integer(1);
      if (!seen_running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!seen_running) {
      state.SkipWithError("SELECT SLEEP(30) never showed as running");
      break;
    }
    // Latency runs from the fire to the statement's return.
    const auto fired = Clock::now();
    target->fire();
    auto result = outcome.get();
    const double latency = ms_since(fired);
    (*connection)->retire_cancel_target();
    // A failed result counts as interrupted.
    if (!result) ++interrupted;
    // With manual time, the reported time is only this latency, leaving out the polling and the
    // baseline.
    state.SetIterationTime(latency / 1000.0);
    latencies.push_back(latency);

    // The baseline is a new connection plus SELECT 1, the same kind of work the cancel does.
    const auto begin = Clock::now();
    if (auto fresh = connect_mysql(profile, server->password)) (void)run_statement(**fresh, "SELECT 1");
    baselines.push_back(ms_since(begin));
  }
  state.counters["interrupted"] = interrupted;
  state.counters["median_ms"] = median(latencies);
  state.counters["max_ms"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  state.counters["connect_and_select_ms"] = median(baselines);
  // Guarded so a zero baseline median gives 0 instead of dividing by zero.
  state.counters["ratio_to_connect"] = median(baselines) > 0 ? median(latencies) / median(baselines) : 0;
}
BENCHMARK(BM_CancelSleep)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace db_client

BENCHMARK_MAIN();
