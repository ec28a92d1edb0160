// A script run statement by statement on one connection: the statements cut as the connection's
// server cuts them, which one runs, and each one's outcome (its result summary, its error, a
// cancellation) for the results list beside the grid. A failure ends the script and names the
// failing statement's place for the editor to mark; what ran stays ran (nothing is rolled back or
// sent again); Stop cancels the running statement and the rest. The one who sends the statements
// (the session) drives it: start_next(), then finish(), fail() or stop(). Plain value; the UI thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"
#include "engine/statement_split.h"

namespace db_client {

struct ScriptStep {
  enum class State { Waiting, Running, Ran, Failed, Cancelled, NotRun };
  SqlStatement range;  // its place in the script's text
  State state = State::Waiting;
  std::string outcome;  // "15 rows · 0.4 ms", the error's text, "cancelled after 2.3 s", "not run"
  double elapsed_ms = 0;
  bool operator==(const ScriptStep&) const = default;
};

class ScriptRun {
 public:
  ScriptRun(std::string text, SqlDialect dialect);

  // The next statement's text, now running; none once the script is over.
  std::optional<std::string_view> start_next();
  // The running statement's outcome.
  void finish(const QueryResult& result);
  void fail(std::string error, double elapsed_ms);
  // Stop: the running statement was cancelled after `elapsed_ms`; the rest will not run.
  void stop(double elapsed_ms);

  bool over() const { return over_; }
  const std::string& text() const { return text_; }
  const std::vector<ScriptStep>& steps() const { return steps_; }
  // The running statement's index, if one runs.
  std::optional<std::size_t> running() const;
  // The statement that failed, for the editor to mark.
  std::optional<SqlStatement> failed_statement() const;
  // "5 statements · 5 ran · 12.3 ms", "5 statements · 2 ran · statement 3 failed", "… · stopped at statement 3".
  std::string summary() const;

 private:
  void end_rest();

  std::string text_;
  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  bool over_ = false;
};

}  // namespace db_client
