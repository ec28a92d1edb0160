/*
 * Tracks a split script through its steps, with next_ the index of the next statement to start, so
 * a running one is next_ - 1. start_next() refuses while one runs; finish(), fail() and stop() act
 * only on a running step, and fail(), stop() and a failure notice in finish() mark every unstarted
 * step NotRun through end_rest().
 */
#include "session/script_run.h"

#include <fmt/format.h>

#include "session/local_history.h"
#include "session/summary.h"

namespace db_client {

ScriptRun::ScriptRun(std::string text, SqlDialect dialect) : text_(std::move(text)) {
  for (const auto& range : split_statements(text_, dialect)) steps_.push_back({range});
  // A script with no statements is over at once; start_next() then yields none.
  over_ = steps_.empty();
}

std::optional<std::size_t> ScriptRun::running() const {
  // Only the step just started can be running, since start_next() refuses while one is.
  if (next_ == 0 || steps_[next_ - 1].state != ScriptStep::State::Running) return std::nullopt;
  return next_ - 1;
}

std::optional<std::string_view> ScriptRun::start_next() {
  if (over_ || running()) return std::nullopt;
  if (next_ >= steps_.size()) {
    over_ = true;
    return std::nullopt;
  }
  ScriptStep& step = steps_[next_++];
  step.state = ScriptStep::State::Running;
  return step.range.text(text_);
}

void ScriptRun::finish(const QueryResult& result) {
  const auto at = running();
  if (!at) return;
  ScriptStep& step = steps_[*at];
  step.elapsed_ms = result.elapsed_ms;
  step.outcome = result_summary(result);
  // A statement that ran but did not do what it asks (a COMMIT answered with ROLLBACK) fails.
  if (result.failure_notice) {
    step.state = ScriptStep::State::Failed;
    end_rest();
    return;
  }
  step.state = ScriptStep::State::Ran;
  // The script ends when its last statement ran, without another start_next() call.
  if (next_ >= steps_.size()) over_ = true;
}

void ScriptRun::fail(std::string error, double elapsed_ms) {
  const auto at = running();
  if (!at) return;
  ScriptStep& step = steps_[*at];
  step.state = ScriptStep::State::Failed;
  step.outcome = std::move(error);
  step.elapsed_ms = elapsed_ms;
  end_rest();
}

void ScriptRun::stop(double elapsed_ms) {
  if (over_) return;
  if (const auto at = running()) {
    ScriptStep& step = steps_[*at];
    step.state = ScriptStep::State::Cancelled;
    step.outcome = cancelled_after_text(elapsed_ms);
    step.elapsed_ms = elapsed_ms;
  }
  end_rest();
}

void ScriptRun::end_rest() {
  // Starts at next_, so steps already ran, failed or cancelled keep their outcome.
  for (std::size_t i = next_; i < steps_.size(); ++i) {
    steps_[i].state = ScriptStep::State::NotRun;
    steps_[i].outcome = "not run";
  }
  next_ = steps_.size();
  over_ = true;
}

std::optional<SqlStatement> ScriptRun::failed_statement() const {
  for (const auto& step : steps_)
    if (step.state == ScriptStep::State::Failed) return step.range;
  return std::nullopt;
}

std::string ScriptRun::summary() const {
  std::size_t ran = 0;
  double elapsed = 0;
  std::string end;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    elapsed += steps_[i].elapsed_ms;
    if (steps_[i].state == ScriptStep::State::Ran) ++ran;
    // Statement numbers are 1-based; the last failed or cancelled step sets the ending.
    if (steps_[i].state == ScriptStep::State::Failed) end = fmt::format(" · statement {} failed", i + 1);
    if (steps_[i].state == ScriptStep::State::Cancelled) end = fmt::format(" · stopped at statement {}", i + 1);
  }
  // Over with fewer ran than steps and no failure or cancellation means stop() came between
  // statements: "3 statements · 1 ran · stopped · 0.8 ms".
  if (end.empty() && over_ && ran < steps_.size()) end = " · stopped";
  return fmt::format("{} {} · {} ran{} · {:.1f} ms", steps_.size(), steps_.size() == 1 ? "statement" : "statements",
                     ran, end, elapsed);
}

}  // namespace db_client
