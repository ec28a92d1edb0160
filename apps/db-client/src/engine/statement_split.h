// A script cut into the statements a server takes one at a time, each with its place in the text,
// the way each server's own command-line client cuts it: at semicolons outside literals, quoted
// names and comments (PostgreSQL: dollar quotes and parentheses too; MySQL: the client's DELIMITER
// lines, so that procedure bodies stay whole; SQLite: a trigger's BEGIN ... END body stays whole).
// The editor uses it to run the statement under the cursor and to run a script statement by
// statement. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql_text.h"

namespace db_client {

// Byte offsets into the text that was split.
struct SqlStatement {
  std::size_t begin = 0;          // the first byte of its first token (comments before it excluded)
  std::size_t end = 0;            // one past its last token; the delimiter is not part of it
  std::size_t delimiter_end = 0;  // one past its delimiter; equal to `end` when none follows
  std::string_view text(std::string_view source) const { return source.substr(begin, end - begin); }
  bool operator==(const SqlStatement&) const = default;
};

// The statements in text order. Empty statements (only delimiters, whitespace and comments) and
// MySQL's DELIMITER lines are not statements. The last statement may lack a delimiter.
std::vector<SqlStatement> split_statements(std::string_view text, SqlDialect dialect);

// The statement the cursor (a byte offset) is in: the last one that starts at or before it, so
// that a cursor after a statement's delimiter or in the blank lines after it still means that
// statement; before the first statement, the first. None when the text holds no statement.
std::optional<SqlStatement> statement_at(std::string_view text, std::size_t cursor, SqlDialect dialect);
// The same over statements already split (the editor keeps them between keystrokes).
std::optional<SqlStatement> statement_at(const std::vector<SqlStatement>& statements, std::size_t cursor);

// The statements of an editor's text kept across its edits, so that a keystroke in a long text
// cuts again only from the statement before the edit up to where the cut meets the old one again
// (a 10 MB paste is cut once; a keystroke after it touches a statement or two). Owned by one
// thread (the editor's).
class StatementIndex {
 public:
  explicit StatementIndex(SqlDialect dialect) : dialect_(dialect) {}
  // Cuts the whole text.
  void reset(std::string_view text);
  // After the bytes [edit_begin, edit_begin + removed) of the text last cut were replaced by
  // `inserted` bytes, giving `text`.
  void update(std::string_view text, std::size_t edit_begin, std::size_t removed, std::size_t inserted);
  const std::vector<SqlStatement>& statements() const { return statements_; }
  std::optional<SqlStatement> at(std::size_t cursor) const { return statement_at(statements_, cursor); }

 private:
  SqlDialect dialect_;
  std::vector<SqlStatement> statements_;
  std::vector<std::string> delimiters_;  // the delimiter in effect while each statement was read
};

}  // namespace db_client
