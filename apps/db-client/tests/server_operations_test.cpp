// Operations invoked through the typed-action entry on the real PostgreSQL and MariaDB servers: a
// statement the server refuses ends the invocation as failed with the server's own text, and a
// long statement cancelled through the invocation poll stops at once, keeping the earlier result.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "actions/encoding.h"
#include "app/db_client_app.h"
#include "engines/connect.h"
#include "testing/require_server.h"
#include "vesk_ui/app.h"

namespace db_client {
namespace {

namespace op = db_operation;
using namespace std::chrono_literals;

// The fixture holds one DbClientApp over a live session together with the platform App; open must
// run first, because every helper uses app_, id_ and profile_.
class ServerOperations : public ::testing::Test {
 protected:
  // profile_ is kept without its password; only a copy carrying the password goes to the session,
  // and password_ is kept apart so server_error can connect on its own.
  void open(const test_servers::ServerTarget& target, test_servers::ServerKind kind) {
    profile_ = test_servers::server_profile(target, kind, target.database);
    password_ = target.password;
    ConnectionProfile with_password = profile_;
    with_password.password = password_;
    app_ = std::make_unique<DbClientApp>(std::make_unique<Session>(), true);
    app_->session().add_local_connection(with_password);
    ASSERT_TRUE(app_->session().live()) << app_->session().status().text;
    id_ = profile_.id.to_string();
  }
  // Each call takes a fresh invocation id from the counter and remembers it in last_, so the
  // following polls address this invocation; the operation is encoded and sent under
  // kOperationKind.
  std::string typed(const DbClientOperation& operation) {
    last_ = vesk_ui::InvocationId::from_counter(++counter_);
    return vesk_ui::answer_line(app_->perform_typed_action(
        {last_, vesk_ui::InvocationMode::Interactive, std::string(kOperationKind), encode_operation(operation).payload},
        platform_));
  }
  // One app update runs before the poll, so worker replies are taken in before last_ is asked
  // about; cancel set to true asks to cancel it.
  std::string poll(bool cancel = false) {
    app_->update(platform_);
    return vesk_ui::answer_line(app_->poll_invocation(last_, cancel, platform_));
  }
  // Polls until the answer is anything but "poll no-news", waiting up to 10 ms for a reply in
  // between; after 30 s it returns "still running", so the caller's assertion fails instead of
  // hanging.
  std::string wait_idle() {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      std::string line = poll();
      if (line != "poll no-news") return line;
      app_->session().wait_for_reply(10ms);
    }
    return "still running";
  }
  // The error text the engine reports for `sql`, straight from a connection of its own.
  std::string server_error(const std::string& sql) {
    auto connection = connect(profile_, password_);
    if (!connection) return "cannot connect: " + connection.error();
    auto outcome = run_statement(**connection, sql);
    // A statement that succeeds yields "(no error)", which can never equal the Failed answer
    // checked by the caller.
    return outcome ? "(no error)" : outcome.error();
  }

  void failing_statement_ends_failed(const std::string& sql) {
    std::string expected = server_error(sql);
    // An empty message would make the comparison below pass too easily.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(typed(op::RunQuery{id_, sql}), "typed started");
    EXPECT_EQ(wait_idle(), vesk_ui::answer_line(vesk_ui::poll_answer::Failed{"db_client.operation_failed", expected, 0}));
    EXPECT_EQ(app_->session().status(), SessionStatus::error(expected));
  }

  void cancel_through_the_poll(const std::string& sleep_sql) {
    Session& s = app_->session();
    ASSERT_EQ(typed(op::RunQuery{id_, "SELECT 1 AS earlier"}), "typed started");
    ASSERT_EQ(wait_idle(), "poll completed flag=0");
    const QueryResult earlier = *s.query_result();
    const std::size_t history = s.history().entries().size();

    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(typed(op::RunQuery{id_, sleep_sql}), "typed started");
    std::this_thread::sleep_for(200ms);
    std::string line;
    // Until the worker has handed the statement to the server there is nothing to cancel.
    while (std::chrono::steady_clock::now() - started < 10s) {
      // Polls with cancel directly, without an app update; the answer stays not-cancellable until
      // the statement reaches the server.
      line = vesk_ui::answer_line(app_->poll_invocation(last_, true, platform_));
      if (!line.starts_with("poll not-cancellable")) break;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(line, "poll cancel-requested: Cancellation requested for this query");
    // A second cancel of the same invocation is refused.
    EXPECT_EQ(poll(true),
              "poll not-cancellable db_client.cancel_not_active: The requested query already completed; no newer "
              "query was cancelled");
    // Pumps the app until the session stops running; since the sleep lasts 30 s, finishing within
    // 10 s shows the cancel took effect.
    while (s.running() && std::chrono::steady_clock::now() - started < 30s) {
      s.wait_for_reply(50ms);
      app_->update(platform_);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the statement ran to its end";
    EXPECT_EQ(s.status(), SessionStatus::none());
    // The cancelled statement leaves the earlier result and the history untouched.
    EXPECT_EQ(*s.query_result(), earlier);
    EXPECT_EQ(s.history().entries().size(), history);

    // The same connection must still run a new statement after the cancel.
    ASSERT_EQ(typed(op::RunQuery{id_, "SELECT 2 AS later"}), "typed started");
    EXPECT_EQ(wait_idle(), "poll completed flag=0");
    EXPECT_EQ(s.query_result()->rows.at(0).at(0).display_text(), "2");
  }

  // Passed to every app call; built with a test identifier and empty local state.
  vesk_ui::App platform_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  std::unique_ptr<DbClientApp> app_;
  ConnectionProfile profile_;
  std::string password_;
  std::string id_;
  vesk_ui::InvocationId last_;
  // Starts at 0, so the first invocation id comes from counter 1.
  std::uint64_t counter_ = 0;
};

struct ServerCase {
  test_servers::ServerKind kind;
  const char* sleep_sql;
};

class ServerOperationsOn : public ServerOperations, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerOperationsOn, FailureEndsFailedAndCancelStopsTheStatement) {
  DBC_REQUIRE_SERVER(target, GetParam().kind);
  open(target, GetParam().kind);
  // The failure check runs first in the same session, so the cancel check also shows the session
  // works on after an error.
  failing_statement_ends_failed("SELECT * FROM no_such_table_here");
  cancel_through_the_poll(GetParam().sleep_sql);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerOperationsOn,
                         ::testing::Values(ServerCase{test_servers::ServerKind::PostgreSQL, "SELECT pg_sleep(30)"},
                                           ServerCase{test_servers::ServerKind::MySQL, "SELECT SLEEP(30)"}),
                         [](const auto& info) {
                           // Names each instance after its server kind.
                           return info.param.kind == test_servers::ServerKind::PostgreSQL ? "Postgres" : "Mysql";
                         });

}  // namespace
}  // namespace db_client
