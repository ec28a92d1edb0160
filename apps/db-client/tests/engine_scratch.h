// A scratch place on each engine for engine tests that run the same journey on SQLite (in
// memory) and the real PostgreSQL and MariaDB test servers: a schema (PostgreSQL) or database
// (MySQL) of the test's own, dropped at the end, and the bits of SQL that differ between them.
// Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "engine/engine.h"
#include "engine_mysql/mysql_connection.h"
#include "engine_pg/pg_connection.h"
#include "engine_sqlite/sqlite_engine.h"
#include "testing/require_server.h"

namespace db_client::engine_scratch {

// Names join the prefix, process id, a per-process counter and a random number below 100000, for
// example "dbc_scratch_4242_0_17345". Separate test processes and repeated tests on one server
// therefore get distinct scratch names.
inline std::string unique_name(const char* prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(std::random_device{}() % 100000);
}

// SetUp leaves each test a connection in conn_ and its scratch namespace in schema_. TearDown runs
// drop_ to remove that namespace again.
class EngineTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    const EngineKind kind = GetParam();
    if (kind == EngineKind::SQLite) {
      // SQLite uses an in-memory database and its built-in "main" schema, which go away with the
      // connection. drop_ stays empty, so TearDown runs nothing.
      auto c = connect_sqlite_file(":memory:", false);
      ASSERT_TRUE(c) << c.error();
      conn_ = std::move(*c);
      schema_ = "main";
    } else if (kind == EngineKind::PostgreSQL) {
      // For PostgreSQL the scratch is a schema inside the server's own database. It is dropped
      // with CASCADE so its tables go with it.
      DBC_REQUIRE_SERVER(server, test_servers::ServerKind::PostgreSQL);
      server_ = server;
      auto c = connect_postgres(profile(server.database), server.password);
      ASSERT_TRUE(c) << c.error();
      conn_ = std::move(*c);
      schema_ = unique_name("dbc_scratch_");
      run("CREATE SCHEMA " + q(schema_));
      drop_ = "DROP SCHEMA " + q(schema_) + " CASCADE";
    } else {
      DBC_REQUIRE_SERVER(server, test_servers::ServerKind::MySQL);
      server_ = server;
      // For MySQL an admin connection creates the scratch database. conn_ then connects straight
      // to that database, so unqualified names land there too.
      auto admin = connect_mysql(profile(server.database), server.password);
      ASSERT_TRUE(admin) << admin.error();
      schema_ = unique_name("dbc_scratch_");
      ASSERT_TRUE(run_statement(**admin, "CREATE DATABASE " + q(schema_) + " CHARACTER SET utf8mb4"));
      auto c = connect_mysql(profile(schema_), server.password);
      ASSERT_TRUE(c) << c.error();
      conn_ = std::move(*c);
      drop_ = "DROP DATABASE " + q(schema_);
    }
  }

  void TearDown() override {
    // The drop runs only when a connection exists and a drop was set, so a SetUp that failed early
    // has nothing to drop. Its result is ignored.
    if (conn_ && !drop_.empty()) (void)run_statement(*conn_, drop_);
  }

  EngineKind kind() const { return GetParam(); }
  ConnectionProfile profile(const std::string& database) const {
    return test_servers::server_profile(
        *server_, kind() == EngineKind::MySQL ? test_servers::ServerKind::MySQL : test_servers::ServerKind::PostgreSQL,
        database);
  }
  // Another connection to the same database (servers only; SQLite's is in memory).
  std::unique_ptr<EngineConnection> connect_again() const {
    // MySQL reconnects to the scratch database, and PostgreSQL to the server's database where the
    // scratch schema lives. On failure it records a non-fatal failure and returns null.
    auto c = kind() == EngineKind::MySQL ? connect_mysql(profile(schema_), server_->password)
                                         : connect_postgres(profile(server_->database), server_->password);
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(*c) : nullptr;
  }

  std::string q(const std::string& identifier) const { return quote_identifier(identifier, identifier_quote(kind())); }
  std::string name(const std::string& table) const { return q(schema_) + "." + q(table); }
  std::string text_of(const std::string& e) const {
    // Builds 'row ' followed by the expression: CONCAT on MySQL, the || operator on the others.
    return kind() == EngineKind::MySQL ? "CONCAT('row ', " + e + ")" : "'row ' || " + e;
  }
  // A relation of one column `n` holding 1..count.
  std::string series(long count) const {
    const std::string n = std::to_string(count);
    switch (kind()) {
      // PostgreSQL uses generate_series and MySQL the seq_1_to_N sequence table.
      case EngineKind::PostgreSQL: return "generate_series(1, " + n + ") AS s(n)";
      case EngineKind::MySQL: return "(SELECT seq AS n FROM seq_1_to_" + n + ") s";
      case EngineKind::SQLite: break;
    }
    // SQLite reaches here after the switch and gets a recursive CTE that counts from 1 until n
    // equals count.
    return "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + n + ") SELECT n FROM r) s";
  }

  void run(const std::string& sql) {
    auto r = run_statement(*conn_, sql);
    // An ASSERT in a void helper returns only from this helper; the calling test carries on after
    // a failure.
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }

  std::unique_ptr<EngineConnection> conn_;
  // server_ stays empty for SQLite, and both profile and connect_again dereference it.
  std::optional<test_servers::ServerTarget> server_;
  std::string schema_;
  std::string drop_;
};

inline std::string engine_test_name(const ::testing::TestParamInfo<EngineKind>& info) {
  // The engine's id becomes the suffix of each parameterised test's name.
  return std::string(engine_id(info.param));
}

}  // namespace db_client::engine_scratch
