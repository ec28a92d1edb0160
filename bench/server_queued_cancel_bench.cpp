// Cancel latency of a statement still queued in the worker (the cancel is sent before the worker
// starts it) on PostgreSQL and MySQL, through the session: from Session::cancel_running to the
// cancelled statement's reply having been applied. The statement is queued behind one table page,
// so its reply cannot come before that page's; the baseline in the same run is that page alone,
// from its request to its reply. A withdrawn statement adds nothing, so the ratio should stay
// near 1 (at most 1.5). The statement is an INSERT: the program reports an error if any of them ran.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engines/connect.h"
#include "session/session.h"
#include "testing/server_env.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;
using test_servers::ServerKind;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point begin) { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); }

// Applies replies until `done` holds; false after ten seconds.
template <typename Done>
bool wait_until(Session& session, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    session.wait_for_reply(std::chrono::milliseconds(100));
    session.poll_worker();
  }
  return true;
}

void BM_QueuedCancel(benchmark::State& state, ServerKind kind) {
  auto found = test_servers::look_up_server(kind);
  if (!found.target) {
    state.SkipWithError(found.problem.c_str());
    return;
  }
  const auto& server = *found.target;
  auto profile = test_servers::server_profile(server, kind, server.database);
  auto admin = connect(profile, server.password);
  if (!admin) {
    state.SkipWithError(admin.error().c_str());
    return;
  }
  const std::string table = "dbc_queued_bench_" + std::to_string(getpid());
  const std::string schema = kind == ServerKind::MySQL ? server.database : "public";
  if (auto created = run_statement(**admin, "CREATE TABLE " + table + " (n INT)"); !created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  (void)run_statement(**admin, "INSERT INTO " + table + " VALUES (0)");

  Session session;
  profile.password = server.password;
  session.add_local_connection(profile);
  std::vector<double> latencies, pages;
  for (auto _ : state) {
    const auto page_sent = Clock::now();
    const auto pages_before = session.data_generation();
    session.select_table(schema, table);
    if (!wait_until(session, [&] { return session.data_generation() > pages_before; })) {
      state.SkipWithError("the table page was not answered");
      break;
    }
    pages.push_back(ms_since(page_sent));

    session.select_table(schema, table);
    session.run_sql("INSERT INTO " + table + " VALUES (1)");
    const auto cancelled = Clock::now();
    if (!session.cancel_running()) {
      state.SkipWithError("the queued statement could not be cancelled");
      break;
    }
    if (!wait_until(session, [&] { return !session.running().has_value(); })) {
      state.SkipWithError("the cancelled statement was not answered");
      break;
    }
    const double latency = ms_since(cancelled);
    state.SetIterationTime(latency / 1000.0);
    latencies.push_back(latency);
  }
  auto ran = run_statement(**admin, "SELECT COUNT(*) FROM " + table + " WHERE n = 1");
  if (!ran || ran->rows.at(0).at(0) != CellValue::integer(0)) state.SkipWithError("a cancelled INSERT ran");
  (void)run_statement(**admin, "DROP TABLE " + table);
  state.counters["cancel_to_reply_ms"] = median(latencies);
  state.counters["page_alone_ms"] = median(pages);
  state.counters["ratio"] = median(pages) > 0 ? median(latencies) / median(pages) : 0;
}

BENCHMARK_CAPTURE(BM_QueuedCancel, postgres, ServerKind::PostgreSQL)
    ->UseManualTime()->Iterations(51)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueuedCancel, mysql, ServerKind::MySQL)
    ->UseManualTime()->Iterations(51)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace db_client

BENCHMARK_MAIN();
