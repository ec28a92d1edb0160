// Encoding and strictly decoding action payloads, and dispatching an action through the registry
// into the document (what one click on "Save connection" costs), against nlohmann::json's own
// parse and dump of the same payload as the baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "actions/apply.h"
#include "actions/encoding.h"
#include "actions/registration.h"

namespace {

using namespace db_client;

const DbAction& sample_action() {
  static const DbAction action = [] {
    auto p = new_profile("Orders (EU) \"primary\"", EngineKind::PostgreSQL);
    p.host = "orders-eu.db.internal.example.com";
    p.database = "orders";
    p.user = "reporting";
    return DbAction(add_connection_action(p));
  }();
  return action;
}

void BM_EncodeAction(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(encode_action(sample_action()).payload.data());
}
BENCHMARK(BM_EncodeAction);

void BM_DecodeAction(benchmark::State& state) {
  const std::string payload = encode_action(sample_action()).payload;
  for (auto _ : state) {
    auto action = decode_action(payload);
    benchmark::DoNotOptimize(action.has_value());
  }
}
BENCHMARK(BM_DecodeAction);

// Baseline: the JSON library's DOM parse and compact dump of the same payload.
void BM_BaselineJsonParseDump(benchmark::State& state) {
  const std::string payload = encode_action(sample_action()).payload;
  for (auto _ : state) {
    auto value = nlohmann::json::parse(payload);
    benchmark::DoNotOptimize(value.dump().data());
  }
}
BENCHMARK(BM_BaselineJsonParseDump);

// One dispatch (encode, decode, apply as one change) per iteration, into a growing document.
void BM_DispatchAddConnection(benchmark::State& state) {
  vesk_actions::ActionRegistry registry;
  (void)register_db_actions(&registry);
  vesk_actions::LocalTransport transport;
  vesk_doc::Document doc;
  for (auto _ : state) {
    auto done = dispatch_db_action(registry, doc, add_connection_action(new_profile("c", EngineKind::SQLite)),
                                   transport);
    benchmark::DoNotOptimize(done.has_value());
  }
}
BENCHMARK(BM_DispatchAddConnection)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
