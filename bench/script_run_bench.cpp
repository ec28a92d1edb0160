// A script of 1,000 small INSERTs run statement by statement as the editor's script run sends it
// (ScriptRun over the engine's connection, one statement at a time, each outcome read), against
// the same file sent by the engine's own command-line client (sqlite3, psql, mariadb). The client
// is timed whole, and once more with an empty file, so that its start and login can be taken out:
// ratio = script_ms / (client_ms - client_start_ms). Target: ratio ≤ 1.5 on each engine.
// PostgreSQL and MariaDB come from scripts/test-servers (skipped without them). SQLite commits
// (and syncs) every INSERT on both sides, so it runs once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engines/connect.h"
#include "session/script_run.h"
#include "testing/server_env.h"

namespace {

using namespace db_client;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string inserts() {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += "INSERT INTO script_bench (id, name) VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
  return text;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a shell command (the client reading a file); false when it fails.
bool run_client(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Engine {
  ConnectionProfile profile;
  std::string password;
  std::string client;  // the client's command without its input file
};

void measure(benchmark::State& state, const Engine& engine) {
  auto connection = connect(engine.profile, engine.password);
  if (!connection) {
    state.SkipWithError(("cannot connect: " + connection.error()).c_str());
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("dbc-script-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string script = inserts();
  std::ofstream(dir / "script.sql") << script;
  std::ofstream(dir / "empty.sql") << "";
  const auto reset = [&] {
    (void)run_statement(**connection, "DROP TABLE IF EXISTS script_bench");
    (void)run_statement(**connection, "CREATE TABLE script_bench (id INTEGER PRIMARY KEY, name VARCHAR(40))");
  };
  std::vector<double> ours, client, client_start;
  for (auto _ : state) {
    reset();
    auto start = Clock::now();
    ScriptRun run(script, sql_dialect(engine.profile.engine));
    while (auto sql = run.start_next()) {
      auto result = run_statement(**connection, *sql);
      if (result) run.finish(*result);
      else run.fail(result.error(), 0);
    }
    ours.push_back(ms_since(start));
    if (run.failed_statement()) {
      for (const auto& step : run.steps())
        if (step.state == ScriptStep::State::Failed) state.SkipWithError(("the script failed: " + step.outcome).c_str());
      break;
    }
    reset();
    start = Clock::now();
    const bool sent = run_client(engine.client + " < " + (dir / "script.sql").string());
    client.push_back(ms_since(start));
    start = Clock::now();
    const bool started = run_client(engine.client + " < " + (dir / "empty.sql").string());
    client_start.push_back(ms_since(start));
    if (!sent || !started) {
      state.SkipWithError("the command-line client failed");
      break;
    }
  }
  (void)run_statement(**connection, "DROP TABLE IF EXISTS script_bench");
  fs::remove_all(dir);
  const double statements_ms = median(client) - median(client_start);
  state.counters["script_ms"] = median(ours);
  state.counters["client_ms"] = median(client);
  state.counters["client_start_ms"] = median(client_start);
  state.counters["ratio"] = statements_ms > 0 ? median(ours) / statements_ms : 0;
}

void BM_ScriptSQLite(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / ("dbc-script-bench-" + std::to_string(::getpid()) + ".db");
  Engine engine;
  engine.profile.engine = EngineKind::SQLite;
  engine.profile.file_path = file.string();
  engine.client = "sqlite3 '" + file.string() + "'";
  measure(state, engine);
  fs::remove(file);
}
BENCHMARK(BM_ScriptSQLite)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScriptPostgreSQL(benchmark::State& state) {
  const auto server = test_servers::look_up_server(test_servers::ServerKind::PostgreSQL);
  if (!server.target) {
    state.SkipWithError(server.problem.c_str());
    return;
  }
  const auto& t = *server.target;
  Engine engine{test_servers::server_profile(t, test_servers::ServerKind::PostgreSQL, t.database), t.password, {}};
  ::setenv("PGPASSWORD", t.password.c_str(), 1);  // for the client only; never printed
  engine.client = "psql -X -q -v ON_ERROR_STOP=1 -h " + t.host + " -p " + std::to_string(t.port) + " -U '" + t.user +
                  "' -d '" + t.database + "'";
  measure(state, engine);
}
BENCHMARK(BM_ScriptPostgreSQL)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScriptMariaDB(benchmark::State& state) {
  const auto server = test_servers::look_up_server(test_servers::ServerKind::MySQL);
  if (!server.target) {
    state.SkipWithError(server.problem.c_str());
    return;
  }
  const auto& t = *server.target;
  Engine engine{test_servers::server_profile(t, test_servers::ServerKind::MySQL, t.database), t.password, {}};
  ::setenv("MYSQL_PWD", t.password.c_str(), 1);  // for the client only; never printed
  engine.client = "mariadb --protocol=TCP -h " + t.host + " -P " + std::to_string(t.port) + " -u '" + t.user + "' '" +
                  t.database + "'";
  measure(state, engine);
}
BENCHMARK(BM_ScriptMariaDB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
