// Transactions on the servers, in the window: what the person browses never touches their open
// transaction, the status row says while one is open, and a COMMIT is reported as the server
// answered it. The window connects as a role that may not read one of the tables; the rows are
// checked afterwards through the companion as the test user.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "headless_fixture.h"
#include "testing/require_server.h"

namespace {

using namespace headless;
using nlohmann::json;
using Kind = db_client::test_servers::ServerKind;

class TransactionJourney : public Headless {
 protected:
  void TearDown() override {
    if (server_) {
      for (const std::string& sql : cleanup_) companion(sql, false);
    }
    Headless::TearDown();
  }

  // `db-client-cli query` as the test user; the password only through its environment.
  std::string companion(const std::string& sql, bool must_succeed = true) {
    fs::path out = dir_ / "companion.txt";
    std::string cmd = "DB_CLIENT_PASSWORD=" + shell_quoted(server_->password) + " " + shell_quoted(kCli) +
                      " query " + profile_flags(server_->user) + " -- " + shell_quoted(sql) + " >" +
                      shell_quoted(out.string()) + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (must_succeed && rc != 0) ADD_FAILURE() << sql << ": " << read_text(out);
    return read_text(out);
  }
  std::string profile_flags(const std::string& user) {
    return fmt::format("--engine {} --host {} --port {} --user {} --database {}", mysql_ ? "mysql" : "postgres",
                       shell_quoted(server_->host), server_->port, shell_quoted(user), shell_quoted(server_->database));
  }

  void journey(Kind kind, const db_client::test_servers::ServerTarget& server) {
    server_ = server;
    mysql_ = kind == Kind::MySQL;
    const std::string tag = fmt::format("{:x}", std::random_device{}());
    const std::string kept = "tj_kept_" + tag, secret = "tj_secret_" + tag, role = "tj_role_" + tag;
    const std::string password = "pw-" + tag;
    const std::string schema = mysql_ ? server.database : "public";
    cleanup_ = {fmt::format("DROP TABLE IF EXISTS {}", kept), fmt::format("DROP TABLE IF EXISTS {}", secret),
                mysql_ ? fmt::format("DROP USER IF EXISTS '{}'@'%'", role) : fmt::format("DROP ROLE IF EXISTS {}", role)};
    companion(fmt::format("CREATE TABLE {} (id INTEGER)", kept));
    companion(fmt::format("CREATE TABLE {} (id INTEGER, hidden VARCHAR(20))", secret));
    // One column only: the table is listed, reading its rows is refused.
    if (mysql_) {
      companion(fmt::format("CREATE USER '{}'@'%' IDENTIFIED BY '{}'", role, password));
      companion(fmt::format("GRANT SELECT, INSERT ON {}.{} TO '{}'@'%'", server.database, kept, role));
      companion(fmt::format("GRANT SELECT (id) ON {}.{} TO '{}'@'%'", server.database, secret, role));
    } else {
      companion(fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", role, password));
      companion(fmt::format("GRANT SELECT, INSERT ON {} TO {}", kept, role));
      companion(fmt::format("GRANT SELECT (id) ON {} TO {}", secret, role));
    }
    const std::string conn = workspace_cli("add --name Tx " + profile_flags(role));
    ASSERT_EQ(conn.size(), 36u) << conn;
    ASSERT_EQ(run("transaction_journey.script", {"--empty"}, {},
                  {{"{CONN_ID}", conn},
                   {"{PASSWORD}", password},
                   {"{KEPT}", kept},
                   {"{SECRET}", secret},
                   {"{SCHEMA}", schema},
                   {"{FAILING}", fmt::format("* FROM {}", secret)},
                   {"{OPEN_SCHEMA}", mysql_ ? "# open already" : "action db.schema:public click"}}),
              0);

    auto status = [&](const std::string& file) { return field(access(file), "db.status", "description"); };
    EXPECT_NE(status("inserted.json").find("In transaction"), std::string::npos) << status("inserted.json");
    // The browse failed on its own connection; the transaction is still open.
    EXPECT_NE(field(access("browsed.json"), "db.data-error", "label").find("denied"), std::string::npos)
        << "the refusal is shown: " << access("browsed.json").dump();
    EXPECT_NE(status("back.json").find("In transaction"), std::string::npos) << status("back.json");
    // COMMIT committed the insert made before the browse.
    EXPECT_EQ(status("committed.json").find("In transaction"), std::string::npos) << status("committed.json");
    EXPECT_EQ(status("committed.json").find("rolled back"), std::string::npos) << status("committed.json");
    EXPECT_NE(status("failed.json").find("denied"), std::string::npos) << status("failed.json");
    if (mysql_) {
      // A failed statement leaves a MySQL transaction as it was: COMMIT commits the insert.
      EXPECT_EQ(status("ended.json").find("rolled back"), std::string::npos) << status("ended.json");
      const std::string rows = companion(fmt::format("SELECT id FROM {} ORDER BY id", kept));
      EXPECT_NE(rows.find("\"id\"\n\"1\"\n\"2\"\n"), std::string::npos) << rows;
    } else {
      // PostgreSQL aborted the transaction at the failure: its COMMIT rolled back, and says so.
      EXPECT_EQ(status("ended.json"), "✕ The transaction was rolled back: an earlier statement failed");
      json ended = access("ended.json");
      EXPECT_NE(ended.dump().find("The transaction was rolled back"), std::string::npos);
      const std::string rows = companion(fmt::format("SELECT id FROM {} ORDER BY id", kept));
      EXPECT_NE(rows.find("\"id\"\n\"1\"\n"), std::string::npos) << rows;
      EXPECT_NE(rows.find("1 rows"), std::string::npos) << rows;
    }
  }

  std::optional<db_client::test_servers::ServerTarget> server_;
  bool mysql_ = false;
  std::vector<std::string> cleanup_;
};

TEST_F(TransactionJourney, Postgres) {
  DBC_REQUIRE_SERVER(server, Kind::PostgreSQL);
  journey(Kind::PostgreSQL, server);
}

TEST_F(TransactionJourney, Mysql) {
  DBC_REQUIRE_SERVER(server, Kind::MySQL);
  journey(Kind::MySQL, server);
}

}  // namespace
