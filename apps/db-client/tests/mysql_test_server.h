// Reaches the MariaDB/MySQL test server named by DB_CLIENT_TEST_MYSQL
// ("host:port:user:password:database") for the MySQL engine's tests, and gives each test a
// database of its own so that tests can share the server. Test-thread only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "engine/engine.h"
#include "engine_mysql/mysql_connection.h"
#include "testing/require_server.h"

namespace db_client {

// Failure messages show cells as the grid would, with their kind.
inline void PrintTo(const CellValue& cell, std::ostream* out) {
  static const char* const kinds[] = {"Null", "Int", "Float", "Text", "Bytes"};
  *out << kinds[static_cast<int>(cell.kind())] << "(" << cell.display_text() << ")";
}

}  // namespace db_client

namespace db_client::mysql_test {

using Server = test_servers::ServerTarget;

inline ConnectionProfile profile_for(const Server& server, std::string database) {
  return test_servers::server_profile(server, test_servers::ServerKind::MySQL, std::move(database));
}

inline std::string unique_name(const char* prefix) {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}();
  return std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(salt % 100000) + "_" +
         std::to_string(counter++);
}

inline std::unique_ptr<EngineConnection> connect_or_fail(const ConnectionProfile& profile, const std::string& password) {
  auto connection = connect_mysql(profile, password);
  EXPECT_TRUE(connection.has_value()) << connection.error();
  return connection ? std::move(*connection) : nullptr;
}

inline QueryResult run_ok(EngineConnection& connection, std::string_view sql) {
  auto result = run_statement(connection, sql);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error();
  return result ? std::move(*result) : QueryResult{};
}

// Skips the test without a server, except on CI where a missing server is a failure.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBC_REQUIRE_SERVER(server, test_servers::ServerKind::MySQL);
    server_ = server;
    admin_ = connect_or_fail(profile_for(*server_, server_->database), server_->password);
    ASSERT_TRUE(admin_);
    database_ = unique_name("dbc_mysql");
    run_ok(*admin_, "CREATE DATABASE `" + database_ + "` CHARACTER SET utf8mb4");
  }

  void TearDown() override {
    if (admin_ && !database_.empty()) run_ok(*admin_, "DROP DATABASE IF EXISTS `" + database_ + "`");
  }

  // A new connection to this test's own database.
  std::unique_ptr<EngineConnection> connect_scratch() {
    return connect_or_fail(profile_for(*server_, database_), server_->password);
  }

  std::optional<Server> server_;
  std::unique_ptr<EngineConnection> admin_;
  std::string database_;
};

}  // namespace db_client::mysql_test
