// The cost of going through the worker thread: SELECT 1 on the sample sent as a RunQuery and
// waited for, against the same statement run directly on a connection in this thread. The
// difference of the medians is the per-statement overhead of the channels and the thread hop.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/engine.h"
#include "engines/connect.h"
#include "worker/db_worker.h"

namespace db_client {
namespace {

void BM_DirectSelectOne(benchmark::State& state) {
  auto connection = connect(sample_profile(), "");
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = run_statement(**connection, "SELECT 1");
    benchmark::DoNotOptimize(result);
  }
}

void BM_WorkerSelectOne(benchmark::State& state) {
  DbWorker worker;
  ConnectionProfile sample = sample_profile();
  worker.send(worker_request::Connect{std::make_unique<ConnectionProfile>(sample)});
  worker.wait_all();
  std::uint64_t number = 0;
  for (auto _ : state) {
    worker.send(worker_request::RunQuery{"SELECT 1", {sample.id, ++number}});
    auto replies = worker.wait_all();
    benchmark::DoNotOptimize(replies);
  }
}

BENCHMARK(BM_DirectSelectOne)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorkerSelectOne)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace db_client

BENCHMARK_MAIN();
