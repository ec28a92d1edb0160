// The statement guard: decides from the text alone whether the editor's text may run at once or
// must be confirmed first. Only a single statement that neither starts with WITH nor contains a
// data- or schema-changing keyword runs unasked; anything the guard cannot classify asks. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace db_client {

enum class GuardVerdict { Runs, Asks };

// String literals, quoted identifiers and comments replaced by a single space each, so that
// their content is neither split at semicolons nor read as words.
std::string scrub_sql(std::string_view text);
// Non-empty pieces between semicolons of a scrubbed text.
std::size_t count_statements(std::string_view scrubbed);
// Maximal runs of ASCII letters, upper-cased.
std::vector<std::string> sql_words(std::string_view scrubbed);

GuardVerdict guard_statement(std::string_view text);
inline bool needs_confirmation(std::string_view text) { return guard_statement(text) == GuardVerdict::Asks; }

}  // namespace db_client
