// What the engines read from a statement's text before sending it: its words and punctuation with
// literals, quoted names and comments set apart, in the quoting rules of each server's SQL. Used
// to word messages and to decide whether a statement may be cut at the row limit; the server's
// own parse is always the authority on what the text means. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db_client {

enum class SqlDialect { PostgreSQL, MySQL, SQLite };

struct SqlToken {
  enum class Kind { Word, Literal, Quoted, Variable, Punct };
  Kind kind = Kind::Punct;
  std::string text;  // a word upper-cased; punctuation as written (":=" is one token); empty otherwise
  bool operator==(const SqlToken&) const = default;
};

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
