// The MySQL test server for the MySQL engine's benchmarks (DB_CLIENT_TEST_MYSQL,
// "host:port:user:password:database"), a raw Connector/C handle for baselines, and a scratch
// database that lives as long as the benchmark. Benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine_mysql/mysql_connection.h"
#include "testing/server_env.h"

namespace db_client::mysql_bench {

using Server = test_servers::ServerTarget;

// The server, or nullopt once the benchmark is marked skipped with the reason.
inline std::optional<Server> server_or_skip(benchmark::State& state) {
  auto found = test_servers::look_up_server(test_servers::ServerKind::MySQL);
  if (!found.target) state.SkipWithError(found.problem.c_str());
  return std::move(found.target);
}

inline ConnectionProfile profile_for(const Server& server, const std::string& database) {
  return test_servers::server_profile(server, test_servers::ServerKind::MySQL, database);
}

// A database named for this process (and the suffix, when one process needs several), created on
// construction and dropped on destruction.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const Server& server, const std::string& suffix = "") : server_(server) {
    name_ = "dbc_mysql_bench_" + std::to_string(getpid()) + (suffix.empty() ? "" : "_" + suffix);
    auto admin = connect_mysql(profile_for(server_, server_.database), server_.password);
    if (!admin) {
      error_ = admin.error();
      return;
    }
    admin_ = std::move(*admin);
    auto created = run_statement(*admin_, "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
    if (!created) error_ = created.error();
  }
  ~ScratchDatabase() {
    if (admin_) (void)run_statement(*admin_, "DROP DATABASE IF EXISTS `" + name_ + "`");
  }

  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  EngineConnection& admin() { return *admin_; }

 private:
  Server server_;
  std::string name_;
  std::string error_;
  std::unique_ptr<EngineConnection> admin_;
};

}  // namespace db_client::mysql_bench
