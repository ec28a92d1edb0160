// A script run statement by statement: what runs next, and what each statement's outcome says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/script_run.h"

namespace db_client {
namespace {

// Builds a result set of n one-column rows, each holding integer 1, timed at ms; the step outcome
// is made from the row count and this time, so rows(1, 0.5) reads "1 rows · 0.5 ms".
QueryResult rows(std::size_t n, double ms) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"a"};
  r.rows.assign(n, {CellValue::integer(1)});
  r.elapsed_ms = ms;
  return r;
}

// Builds a result with no result set, only an affected-row count, which the outcome reports as "N
// rows affected".
QueryResult affected(std::uint64_t n, double ms) {
  QueryResult r;
  r.affected_rows = n;
  r.elapsed_ms = ms;
  return r;
}

using State = ScriptStep::State;

// Collects each step's state in step order, so a whole run can be checked in one comparison.
std::vector<State> states(const ScriptRun& run) {
  std::vector<State> out;
  for (const auto& s : run.steps()) out.push_back(s.state);
  return out;
}

TEST(ScriptRunTest, RunsEachStatementInTurnAndStopsAtTheFirstFailure) {
  // The last statement has no trailing semicolon yet still counts as a step, giving five.
  const std::string text = "SELECT 1;\nINSERT INTO t VALUES (1);\nSELECT nope;\nSELECT 2;\nSELECT 3";
  ScriptRun run(text, SqlDialect::PostgreSQL);
  ASSERT_EQ(run.steps().size(), 5u);
  EXPECT_EQ(run.start_next(), "SELECT 1");
  // While a statement is outstanding, start_next hands out nothing until finish or fail settles
  // it.
  EXPECT_EQ(run.start_next(), std::nullopt) << "one statement at a time";
  run.finish(rows(1, 0.5));
  EXPECT_EQ(run.start_next(), "INSERT INTO t VALUES (1)");
  run.finish(affected(1, 1.25));
  EXPECT_EQ(run.start_next(), "SELECT nope");
  // Failing a statement ends the run, so every later step keeps NotRun with the outcome "not run".
  run.fail("column \"nope\" does not exist", 0.25);
  EXPECT_TRUE(run.over());
  EXPECT_EQ(run.start_next(), std::nullopt);
  EXPECT_EQ(states(run), (std::vector<State>{State::Ran, State::Ran, State::Failed, State::NotRun, State::NotRun}));
  std::vector<std::string> outcomes;
  for (const auto& s : run.steps()) outcomes.push_back(s.outcome);
  // Times are shown with one decimal, so the 1.25 ms insert reads "1.2 ms".
  EXPECT_EQ(outcomes, (std::vector<std::string>{"1 rows · 0.5 ms", "1 rows affected · 1.2 ms",
                                                "column \"nope\" does not exist", "not run", "not run"}));
  ASSERT_TRUE(run.failed_statement());
  // The failed step holds a range into the script, read back against the same text the run was
  // built from.
  EXPECT_EQ(run.failed_statement()->text(text), "SELECT nope");
  // The total is 0.5 + 1.25 + 0.25 = 2.0 ms, and statements are numbered from 1, so the third one
  // fails.
  EXPECT_EQ(run.summary(), "5 statements · 2 ran · statement 3 failed · 2.0 ms");
}

TEST(ScriptRunTest, StopCancelsTheRunningStatementAndTheRest) {
  ScriptRun run("SELECT 1; SELECT pg_sleep(10); SELECT 3", SqlDialect::PostgreSQL);
  run.start_next();
  run.finish(rows(1, 1));
  run.start_next();
  // The cancelled statement is charged 2345 ms and its outcome is shown in seconds as "2.3 s"; the
  // summary adds 1 + 2345 = 2346.0 ms.
  run.stop(2345);
  EXPECT_EQ(states(run), (std::vector<State>{State::Ran, State::Cancelled, State::NotRun}));
  EXPECT_EQ(run.steps()[1].outcome, "cancelled after 2.3 s");
  EXPECT_EQ(run.summary(), "3 statements · 1 ran · stopped at statement 2 · 2346.0 ms");
  // A stop is not a failure, so no failed statement is reported.
  EXPECT_FALSE(run.failed_statement());
}

TEST(ScriptRunTest, ARolledBackCommitFailsTheScriptAndAThousandStatementsRun) {
  ScriptRun rolled("BEGIN; COMMIT; SELECT 1", SqlDialect::PostgreSQL);
  rolled.start_next();
  rolled.finish(affected(0, 0.1));
  rolled.start_next();
  QueryResult commit = affected(0, 0.1);
  // A commit that comes back with the rolled-back notice counts as Failed even though it went
  // through finish, not fail.
  commit.failure_notice = std::string(kRolledBackNotice);
  rolled.finish(commit);
  EXPECT_EQ(states(rolled), (std::vector<State>{State::Ran, State::Failed, State::NotRun}));

  std::string script;
  for (int i = 0; i < 1000; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  ScriptRun run(script, SqlDialect::MySQL);
  std::size_t sent = 0;
  // Drives the run until start_next yields nothing; each finish frees the next statement.
  while (auto sql = run.start_next()) {
    EXPECT_EQ(*sql, "INSERT INTO t VALUES (" + std::to_string(sent++) + ")");
    run.finish(affected(1, 0.01));
  }
  EXPECT_EQ(sent, 1000u);
  EXPECT_TRUE(run.over());
  // 1000 statements at 0.01 ms each total 10.0 ms.
  EXPECT_EQ(run.summary(), "1000 statements · 1000 ran · 10.0 ms");
  // A script holding only a comment yields no steps, so the run is over from the start.
  ScriptRun empty(" -- nothing\n", SqlDialect::SQLite);
  EXPECT_TRUE(empty.over());
  EXPECT_EQ(empty.start_next(), std::nullopt);
}

}  // namespace
}  // namespace db_client
