// The statement guard: decides from the text alone whether the editor's text may run at once or
// must be confirmed first. Only a single statement that neither starts with WITH nor contains a
// data- or schema-changing keyword runs unasked; nor may it change data or server state by other
// words (RENAME, ATTACH, DETACH, COPY, LOAD, KILL, SHUTDOWN first; INTO anywhere; SET GLOBAL or
// PERSIST). Anything the guard cannot classify asks. A script is judged statement by statement,
// once, so that one confirmation can list every statement that changes something. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/statement_split.h"

namespace db_client {

enum class GuardVerdict { Runs, Asks };

// String literals, quoted identifiers and comments replaced by a single space each, so that
// their content is neither split at semicolons nor read as words; an executable comment of MySQL
// or MariaDB ("/*!…*/", "/*M!…*/") keeps its content, which those servers run.
std::string scrub_sql(std::string_view text);
// Non-empty pieces between semicolons of a scrubbed text.
std::size_t count_statements(std::string_view scrubbed);
// Maximal runs of ASCII letters, upper-cased.
std::vector<std::string> sql_words(std::string_view scrubbed);

GuardVerdict guard_statement(std::string_view text);
// The same knowing the connection's dialect: one statement as its server cuts it, and its words
// read both without a dialect and as that server reads them (a quote escaped by a backslash in
// MySQL hides no word), asking when either reading asks.
GuardVerdict guard_statement(std::string_view text, SqlDialect dialect);
inline bool needs_confirmation(std::string_view text) { return guard_statement(text) == GuardVerdict::Asks; }
inline bool needs_confirmation(std::string_view text, SqlDialect dialect) {
  return guard_statement(text, dialect) == GuardVerdict::Asks;
}

struct GuardedStatement {
  SqlStatement range;    // where it stands in the script
  GuardVerdict verdict;  // Asks: it changes data, schema or server state (or cannot be classified)
  bool operator==(const GuardedStatement&) const = default;
};

struct ScriptVerdict {
  GuardVerdict verdict = GuardVerdict::Asks;  // Runs only when every statement runs (and there is one)
  std::vector<GuardedStatement> statements;   // every statement of the script, in order
  bool operator==(const ScriptVerdict&) const = default;
};

// The script cut as the connection's server cuts it, each statement through the guard.
ScriptVerdict guard_script(std::string_view text, SqlDialect dialect);

}  // namespace db_client
