// `db-client-cli check [--engine E] [--] SQL`: prints "runs" when the workspace would run the text
// at once and "asks" when it would ask for confirmation first, so migration scripts can be checked
// ahead of time; a script of several statements is then listed statement by statement, each
// marked, as the confirmation lists them. Exits 0 either way; usage errors exit 2.
#include <cstdio>
#include <string>

#include "cli_commands.h"
#include "engine/profile.h"
#include "engine/sql_text.h"
#include "session/statement_guard.h"

namespace db_client::cli {
namespace {

std::string_view verdict_word(GuardVerdict verdict) { return verdict == GuardVerdict::Asks ? "asks" : "runs"; }

// One line per statement: its line breaks become spaces.
std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

int command_check(const ParsedArgs& args) {
  if (args.positional.size() != 1) return usage_error("check takes exactly one SQL text");
  const auto engine = args.option("--engine");
  if (engine && *engine != "sqlite" && *engine != "postgres" && *engine != "mysql")
    return usage_error("unknown engine " + *engine + ": use sqlite, postgres or mysql");
  const SqlDialect dialect = sql_dialect(parse_engine_id(engine.value_or("sqlite")));
  const std::string& text = args.positional.front();
  const ScriptVerdict script = guard_script(text, dialect);
  if (script.statements.size() <= 1) {
    // One statement (or none) is judged whole: as its server reads it when the engine is named,
    // else by the reading that knows no dialect.
    const GuardVerdict verdict = engine ? guard_statement(text, dialect) : guard_statement(text);
    std::fputs(verdict == GuardVerdict::Asks ? "asks\n" : "runs\n", stdout);
    return 0;
  }
  std::string out = std::string(verdict_word(script.verdict)) + "\n";
  for (const auto& statement : script.statements)
    out += std::string(verdict_word(statement.verdict)) + ": " + one_line(statement.range.text(text)) + "\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace db_client::cli
