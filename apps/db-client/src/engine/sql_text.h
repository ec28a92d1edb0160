// What the engines read from a statement's text before sending it: its words and punctuation with
// literals, quoted names and comments set apart, in the quoting rules of each server's SQL. Used
// to word messages, to decide whether a statement may be cut at the row limit, to split a script
// into statements and to find what the cursor stands on; the server's own parse is always the
// authority on what the text means. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/profile.h"

namespace db_client {

enum class SqlDialect { PostgreSQL, MySQL, SQLite };

// The SQL an engine's server reads.
constexpr SqlDialect sql_dialect(EngineKind engine) {
  switch (engine) {
    case EngineKind::PostgreSQL: return SqlDialect::PostgreSQL;
    case EngineKind::MySQL: return SqlDialect::MySQL;
    case EngineKind::SQLite: return SqlDialect::SQLite;
  }
  return SqlDialect::SQLite;
}

struct SqlToken {
  enum class Kind { Word, Literal, Quoted, Variable, Punct };
  Kind kind = Kind::Punct;
  std::string text;  // a word upper-cased; punctuation as written (":=" is one token); empty otherwise
  std::size_t begin = 0;  // the token's bytes in the text read: [begin, end)
  std::size_t end = 0;
  bool operator==(const SqlToken&) const = default;
};

// Reads a text token by token from a position, so that a reader may look at the bytes between
// tokens (a client delimiter, a DELIMITER line) or stop early. Comments and whitespace are
// skipped. MySQL's executable comments "/*!NNNNN" and their closing "*/" come out as punctuation
// tokens with those texts, since the server runs what they hold; sql_tokens() drops them.
class SqlScanner {
 public:
  SqlScanner(std::string_view text, SqlDialect dialect) : text_(text), dialect_(dialect) {}
  // The next token, or none at the end of the text.
  std::optional<SqlToken> next();
  // The position of the next byte to read; seek() moves it (to a token's start or past one).
  std::size_t position() const { return pos_; }
  void seek(std::size_t position) { pos_ = position < text_.size() ? position : text_.size(); }
  // Moves past whitespace and comments only.
  void skip_trivia();

 private:
  std::string_view text_;
  SqlDialect dialect_;
  std::size_t pos_ = 0;
};

// The end of the comment that starts at byte `i`, or `i` when none starts there.
std::size_t sql_comment_end(std::string_view text, std::size_t i, SqlDialect dialect);

// Comments and whitespace are dropped. Words are ASCII letters, digits, '_' and '$' (PostgreSQL
// dollar quotes excepted) and any byte above 0x7F; numbers are literals. An unterminated literal,
// quoted name or comment runs to the end of the text.
std::vector<SqlToken> sql_tokens(std::string_view text, SqlDialect dialect);

// The first word of the statement, upper-cased; empty when it starts otherwise.
std::string leading_keyword(std::string_view text, SqlDialect dialect);

// The statement is a query that returns rows: it starts with SELECT, VALUES, TABLE or WITH, or with
// a parenthesis.
bool reads_as_query(std::string_view text, SqlDialect dialect);

// A semicolon outside literals and comments with more than whitespace, comments and semicolons
// after it: the text holds more than one statement.
bool holds_several_statements(std::string_view text, SqlDialect dialect);

}  // namespace db_client
