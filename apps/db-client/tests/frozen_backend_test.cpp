// A real server that stops answering (its backend stopped with SIGSTOP: PostgreSQL's process for
// the connection, MariaDB's whole server): Stop gives up within seconds and says so, another
// connection keeps working meanwhile, and closing a session whose statement is frozen takes at
// most about two seconds. The stopped processes are always continued at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/session.h"
#include "testing/require_server.h"

namespace db_client {
namespace {

using Clock = std::chrono::steady_clock;
using test_servers::ServerKind;

// Continues every process it stopped, whatever way the test leaves.
struct Frozen {
  std::vector<pid_t> pids;
  void stop(pid_t pid) {
    if (::kill(pid, SIGSTOP) == 0) pids.push_back(pid);
  }
  ~Frozen() {
    for (pid_t pid : pids) ::kill(pid, SIGCONT);
  }
};

bool settle(Session& session, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (session.pending_requests() > 0 && Clock::now() < end) {
    session.wait_for_reply(std::chrono::milliseconds(50));
    session.poll_worker();
  }
  return session.pending_requests() == 0;
}

std::string first_cell(Session& session, const std::string& sql) {
  session.run_sql(sql);
  if (!settle(session) || !session.query_result() || session.query_result()->rows.empty()) return {};
  return session.query_result()->rows[0][0].display_text();
}

// The process that serves this session's statements.
pid_t backend_pid(Session& session, ServerKind kind) {
  if (kind == ServerKind::PostgreSQL) return static_cast<pid_t>(std::stol("0" + first_cell(session, "SELECT pg_backend_pid()")));
  std::ifstream file(first_cell(session, "SELECT @@pid_file"));
  long pid = 0;
  file >> pid;
  return static_cast<pid_t>(pid);
}

struct FrozenCase {
  ServerKind kind;
  const char* sleep_sql;
  const char* label;
};

class FrozenBackend : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenBackend, StopGivesUpAnotherConnectionWorksQuitIsQuick) {
  DBC_REQUIRE_SERVER(target, GetParam().kind);
  auto profile = test_servers::server_profile(target, GetParam().kind, target.database);
  profile.password = target.password;

  Session stopped;
  stopped.add_local_connection(profile);
  ASSERT_TRUE(stopped.live()) << stopped.status().text;
  auto quitting = std::make_unique<Session>();
  profile.id = Uuid::random_v4();
  quitting->add_local_connection(profile);
  ASSERT_TRUE(quitting->live()) << quitting->status().text;
  const pid_t first = backend_pid(stopped, GetParam().kind);
  const pid_t second = backend_pid(*quitting, GetParam().kind);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);

  stopped.run_sql(GetParam().sleep_sql);
  quitting->run_sql(GetParam().sleep_sql);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both statements reach their servers
  Frozen frozen;
  frozen.stop(first);
  if (second != first) frozen.stop(second);
  ASSERT_FALSE(frozen.pids.empty());

  ASSERT_TRUE(stopped.cancel_running());
  const auto asked = Clock::now();
  while (stopped.running() && Clock::now() - asked < std::chrono::seconds(15)) {
    stopped.wait_for_reply(std::chrono::milliseconds(50));
    stopped.poll_worker();
  }
  EXPECT_LT(Clock::now() - asked, Session::kCancelPatience + std::chrono::seconds(2));
  EXPECT_EQ(stopped.status(), SessionStatus::error(std::string(kCancelNotAnswered)));
  EXPECT_FALSE(stopped.live());

  // Another connection, of its own session, is not held up by the frozen one.
  Session local;
  local.add_local_connection(sample_profile());
  ASSERT_TRUE(local.live());
  EXPECT_EQ(first_cell(local, "SELECT 40 + 2"), "42");

  const auto closing = Clock::now();
  quitting.reset();
  EXPECT_LT(Clock::now() - closing, DbWorker::kShutdownWait + std::chrono::milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenBackend,
                         ::testing::Values(FrozenCase{ServerKind::PostgreSQL, "SELECT pg_sleep(30)", "PostgreSQL"},
                                           FrozenCase{ServerKind::MySQL, "SELECT SLEEP(30)", "MySQL"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace db_client
