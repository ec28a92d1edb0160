#include "engine/statement_split.h"

#include <string>

namespace db_client {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool is_space(char c) { return is_blank(c) || c == '\n'; }

// MySQL's client reads "DELIMITER x" where a statement would start: the new delimiter is the
// rest of the line's first run of non-blank bytes. Returns it and the end of the line, or none.
struct DelimiterLine {
  std::string delimiter;
  std::size_t line_end = 0;
};

std::optional<DelimiterLine> delimiter_line(std::string_view text, const SqlToken& token) {
  if (token.kind != SqlToken::Kind::Word || token.text != "DELIMITER") return std::nullopt;
  std::size_t i = token.end;
  if (i >= text.size() || !is_blank(text[i])) return std::nullopt;
  while (i < text.size() && is_blank(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && !is_space(text[i])) ++i;
  if (i == start) return std::nullopt;  // no delimiter given: the server shall answer the text
  DelimiterLine line{std::string(text.substr(start, i - start)), 0};
  const std::size_t newline = text.find('\n', i);
  line.line_end = newline == std::string_view::npos ? text.size() : newline + 1;
  return line;
}

// The body of a compound statement whose inner semicolons do not end it: SQLite's CREATE TRIGGER
// ... BEGIN ... END and PostgreSQL's BEGIN ATOMIC ... END (a SQL-standard function body).
class BlockDepth {
 public:
  explicit BlockDepth(SqlDialect dialect) : dialect_(dialect) {}

  void reset() {
    tokens_ = 0;
    trigger_ = false;
    routine_ = false;
    depth_ = 0;
    previous_.clear();
  }

  void read(const SqlToken& token) {
    if (token.kind != SqlToken::Kind::Word) {
      previous_.clear();
      ++tokens_;
      return;
    }
    const std::string& word = token.text;
    if (tokens_ < 4 && dialect_ == SqlDialect::SQLite && word == "TRIGGER") trigger_ = true;
    if (tokens_ < 5 && dialect_ == SqlDialect::PostgreSQL && (word == "FUNCTION" || word == "PROCEDURE"))
      routine_ = true;
    if (trigger_ && (word == "BEGIN" || (depth_ > 0 && word == "CASE"))) ++depth_;
    if (routine_ && word == "ATOMIC" && previous_ == "BEGIN") ++depth_;
    if (routine_ && depth_ > 0 && word == "CASE") ++depth_;
    if ((trigger_ || routine_) && depth_ > 0 && word == "END") --depth_;
    previous_ = word;
    ++tokens_;
  }

  bool inside() const { return depth_ > 0; }

 private:
  SqlDialect dialect_;
  std::size_t tokens_ = 0;
  bool trigger_ = false;
  bool routine_ = false;
  int depth_ = 0;
  std::string previous_;
};

}  // namespace

std::vector<SqlStatement> split_statements(std::string_view text, SqlDialect dialect) {
  std::vector<SqlStatement> statements;
  SqlScanner scanner(text, dialect);
  std::string delimiter = ";";
  BlockDepth block(dialect);
  int parentheses = 0;
  std::optional<SqlStatement> current;
  const auto close = [&](std::size_t delimiter_end) {
    if (current) {
      current->delimiter_end = delimiter_end;
      statements.push_back(*current);
    }
    current.reset();
    block.reset();
    parentheses = 0;
  };
  for (;;) {
    scanner.skip_trivia();
    const std::size_t at = scanner.position();
    if (at >= text.size()) break;
    // A delimiter other than ";" is matched on the bytes, as the client does, wherever a token
    // could start; ";" itself is a token.
    if (delimiter != ";" && text.substr(at, delimiter.size()) == delimiter) {
      scanner.seek(at + delimiter.size());
      close(at + delimiter.size());
      continue;
    }
    auto token = scanner.next();
    if (!token) break;
    if (!current && dialect == SqlDialect::MySQL) {
      if (auto line = delimiter_line(text, *token)) {
        delimiter = std::move(line->delimiter);
        scanner.seek(line->line_end);
        continue;
      }
    }
    const bool punct = token->kind == SqlToken::Kind::Punct;
    if (delimiter == ";" && punct && token->text == ";" && parentheses == 0 && !block.inside()) {
      close(token->end);
      continue;
    }
    const char first = text[token->begin];
    if (delimiter != ";" && first != '\'' && first != '"' && first != '`') {
      // A delimiter such as "$$" or "//" may sit inside what reads as one word or number ("END$$").
      const std::size_t inner = text.substr(token->begin + 1, token->end - token->begin - 1).find(delimiter);
      if (inner != std::string_view::npos) {
        token->end = token->begin + 1 + inner;
        scanner.seek(token->end);
      }
    }
    if (dialect == SqlDialect::PostgreSQL && punct) {
      if (token->text == "(") ++parentheses;
      if (token->text == ")" && parentheses > 0) --parentheses;
    }
    block.read(*token);
    if (!current) current = SqlStatement{token->begin, token->end, token->end};
    current->end = token->end;
  }
  if (current) close(current->end);
  return statements;
}

std::optional<SqlStatement> statement_at(const std::vector<SqlStatement>& statements, std::size_t cursor) {
  if (statements.empty()) return std::nullopt;
  const SqlStatement* found = &statements.front();
  for (const auto& statement : statements) {
    if (statement.begin > cursor) break;
    found = &statement;
  }
  return *found;
}

std::optional<SqlStatement> statement_at(std::string_view text, std::size_t cursor, SqlDialect dialect) {
  return statement_at(split_statements(text, dialect), cursor);
}

}  // namespace db_client
