// The companion's `query` prints every row of a big result, read block by block from the same
// statement, on SQLite and the real PostgreSQL and MariaDB test servers; `--limit N` keeps a cap.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/require_server.h"

namespace db_client {
namespace {

// Wraps the argument in single quotes for the shell and turns each embedded quote into '\''
// (close, escaped quote, reopen), so it's becomes 'it'\''s' and no argument is split or expanded
// by the shell.
std::string shell_quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Keeps only the line count and the two end lines of standard output, so a 250000-row run is
// checked without holding the whole output.
struct CliRun {
  // Stays -1 when the child did not exit normally, for instance when a signal ended it.
  int exit_code = -1;
  // Counts only newline-terminated lines; bytes after the last newline are never counted or kept.
  std::uint64_t lines = 0;
  std::string first_line;
  std::string last_line;
  std::string err;
};

// Runs the companion, reading its output as it comes and keeping only the line count and the
// first and last lines.
CliRun run_cli(const std::vector<std::string>& args, const std::string& password = "") {
  const std::string cli = std::string(DBC_BINARY_DIR) + "/apps/db-client-cli/db-client-cli";
  const auto err_path = std::filesystem::temp_directory_path() / ("dbc-cli-stream-" + std::to_string(::getpid()));
  // The password reaches the child through the DB_CLIENT_PASSWORD environment variable, not as an
  // argument; passing --password is a usage mistake with exit 2 (see ErrorsAndUsage).
  std::string command = "DB_CLIENT_PASSWORD=" + shell_quote(password) + " " + shell_quote(cli);
  for (const auto& a : args) command += " " + shell_quote(a);
  // Standard error goes to a per-process temporary file, so only standard output comes through the
  // pipe; the file is read back after pclose.
  command += " 2>" + shell_quote(err_path.string());
  CliRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 65536> buffer{};
  std::string line;
  std::size_t n;
  // A line can straddle two reads, so the partial line carries over in line from one buffer to the
  // next.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
        continue;
      }
      // The post-increment tests the old count, so only the first completed line, the CSV header,
      // lands in first_line.
      if (run.lines++ == 0) run.first_line = line;
      run.last_line = std::move(line);
      // After the move, line is valid but unspecified; clear makes it empty before the next line
      // is collected.
      line.clear();
    }
  }
  const int status = ::pclose(pipe);
  // WEXITSTATUS is only meaningful when WIFEXITED holds.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FILE* f = std::fopen(err_path.c_str(), "r")) {
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) run.err.append(buffer.data(), n);
    std::fclose(f);
  }
  std::filesystem::remove(err_path);
  return run;
}

// With the header line the full run must print kRows + 1 = 250001 lines.
constexpr int kRows = 250000;

struct Target {
  std::vector<std::string> profile;
  std::string password;
  std::string series;  // a query of kRows rows: n and a text
};

class CliQueryStream : public ::testing::TestWithParam<EngineKind> {
 protected:
  // Each engine builds the same two columns, n and 'row ' || n, its own way: SQLite with a
  // recursive CTE on the built-in sample, PostgreSQL with generate_series, MariaDB with its
  // seq_1_to_N sequence table.
  void SetUp() override {
    const std::string n = std::to_string(kRows);
    switch (GetParam()) {
      case EngineKind::SQLite:
        target_ = {{"--sample"}, "",
                   "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + n +
                       ") SELECT n, 'row ' || n AS t FROM r"};
        return;
      case EngineKind::PostgreSQL: {
        // The macro declares server, whose host, port, user, database and password fill the
        // profile below.
        DBC_REQUIRE_SERVER(server, test_servers::ServerKind::PostgreSQL);
        target_ = {{"--engine", "postgres", "--host", server.host, "--port", std::to_string(server.port), "--user",
                    server.user, "--database", server.database},
                   server.password,
                   "SELECT n, 'row ' || n AS t FROM generate_series(1, " + n + ") AS s(n)"};
        return;
      }
      case EngineKind::MySQL: {
        DBC_REQUIRE_SERVER(server, test_servers::ServerKind::MySQL);
        target_ = {{"--engine", "mysql", "--host", server.host, "--port", std::to_string(server.port), "--user",
                    server.user, "--database", server.database},
                   server.password,
                   "SELECT seq AS n, CONCAT('row ', seq) AS t FROM seq_1_to_" + n};
        return;
      }
    }
  }

  // Builds "query", the profile, the extra options, then "--", so the SQL is taken as the
  // statement even if it starts with a dash.
  CliRun query(std::vector<std::string> options, const std::string& sql) {
    std::vector<std::string> args = {"query"};
    args.insert(args.end(), target_.profile.begin(), target_.profile.end());
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(sql);
    return run_cli(args, target_.password);
  }

  Target target_;
};

TEST_P(CliQueryStream, EveryRowIsPrintedAndALimitKeepsACap) {
  // Without --limit every row reaches standard output and the summary on standard error counts all
  // 250000.
  const auto all = query({}, target_.series);
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.lines, kRows + 1u);
  EXPECT_EQ(all.first_line, "\"n\",\"t\"");
  EXPECT_EQ(all.last_line, "\"250000\",\"row 250000\"");
  EXPECT_TRUE(all.err.starts_with("250000 rows · ")) << all.err;

  // With a cap, output stops after row 1500, and the summary's "rows+" marks that more rows
  // existed.
  const auto capped = query({"--limit", "1500"}, target_.series);
  ASSERT_EQ(capped.exit_code, 0) << capped.err;
  EXPECT_EQ(capped.lines, 1501u);
  EXPECT_EQ(capped.last_line, "\"1500\",\"row 1500\"");
  EXPECT_TRUE(capped.err.starts_with("1500 rows+ · ")) << capped.err;

  // JSON is one object whatever the size: its rows are written as they are read.
  const auto json = query({"--format", "json", "--limit", "2"}, target_.series);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.lines, 1u);
  EXPECT_TRUE(json.first_line.starts_with(
      "{\"columns\":[\"n\",\"t\"],\"rows\":[[1,\"row 1\"],[2,\"row 2\"]],\"affected_rows\":null,\"has_result_set\":true,"
      "\"truncated\":true,\"elapsed_ms\":"))
      << json.first_line;
}

// Each instance is named by engine_id of its engine.
INSTANTIATE_TEST_SUITE_P(Engines, CliQueryStream,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL),
                         [](const auto& info) { return std::string(engine_id(info.param)); });

}  // namespace
}  // namespace db_client
