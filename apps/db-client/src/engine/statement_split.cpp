#include "engine/statement_split.h"

#include <algorithm>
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

// Cuts statements from `from` on, where a statement may start with `delimiter` in effect, and
// hands each to `emit` with the delimiter in effect while it was read; stops when `emit` says so.
template <typename Emit>
void cut(std::string_view text, SqlDialect dialect, std::size_t from, std::string delimiter, Emit&& emit) {
  SqlScanner scanner(text, dialect);
  scanner.seek(from);
  BlockDepth block(dialect);
  int parentheses = 0;
  std::optional<SqlStatement> current;
  bool stopped = false;
  const auto close = [&](std::size_t delimiter_end) {
    if (current) {
      current->delimiter_end = delimiter_end;
      stopped = !emit(*current, delimiter);
    }
    current.reset();
    block.reset();
    parentheses = 0;
  };
  while (!stopped) {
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
  if (!stopped && current) close(current->end);
}

}  // namespace

std::vector<SqlStatement> split_statements(std::string_view text, SqlDialect dialect) {
  std::vector<SqlStatement> statements;
  cut(text, dialect, 0, ";", [&](const SqlStatement& s, const std::string&) {
    statements.push_back(s);
    return true;
  });
  return statements;
}

std::optional<SqlStatement> statement_at(const std::vector<SqlStatement>& statements, std::size_t cursor) {
  if (statements.empty()) return std::nullopt;
  // The last statement that starts at or before the cursor; the first when none does.
  auto after = std::upper_bound(statements.begin(), statements.end(), cursor,
                                [](std::size_t c, const SqlStatement& s) { return c < s.begin; });
  return after == statements.begin() ? statements.front() : *(after - 1);
}

void StatementIndex::reset(std::string_view text) {
  statements_.clear();
  delimiters_.clear();
  cut(text, dialect_, 0, ";", [&](const SqlStatement& s, const std::string& delimiter) {
    statements_.push_back(s);
    delimiters_.push_back(delimiter);
    return true;
  });
}

void StatementIndex::update(std::string_view text, std::size_t edit_begin, std::size_t removed, std::size_t inserted) {
  // Statements whose delimiter ends before the edit keep their place; cutting starts again after
  // the last of them, with the delimiter it was read with.
  std::size_t keep = 0;
  while (keep < statements_.size() && statements_[keep].delimiter_end < edit_begin &&
         statements_[keep].delimiter_end > statements_[keep].end)
    ++keep;
  const std::size_t from = keep > 0 ? statements_[keep - 1].delimiter_end : 0;
  std::string delimiter = keep > 0 ? delimiters_[keep - 1] : std::string(";");
  std::vector<SqlStatement> old(statements_.begin() + static_cast<std::ptrdiff_t>(keep), statements_.end());
  std::vector<std::string> old_delimiters(delimiters_.begin() + static_cast<std::ptrdiff_t>(keep), delimiters_.end());
  statements_.resize(keep);
  delimiters_.resize(keep);
  const std::size_t old_edit_end = edit_begin + removed;
  const std::size_t new_edit_end = edit_begin + inserted;
  const auto shift = [&](std::size_t at) { return at - removed + inserted; };
  std::size_t next_old = 0;
  bool synced = false;
  cut(text, dialect_, from, std::move(delimiter), [&](const SqlStatement& s, const std::string& d) {
    if (s.begin >= new_edit_end) {
      // Past the edit the text is the old one moved: once a statement starts where an old one
      // started, under the same delimiter, every statement from there on is the old one moved.
      while (next_old < old.size() && (old[next_old].begin < old_edit_end || shift(old[next_old].begin) < s.begin))
        ++next_old;
      if (next_old < old.size() && shift(old[next_old].begin) == s.begin && old_delimiters[next_old] == d) {
        synced = true;
        return false;
      }
    }
    statements_.push_back(s);
    delimiters_.push_back(d);
    return true;
  });
  if (!synced) return;
  for (std::size_t i = next_old; i < old.size(); ++i) {
    const SqlStatement& o = old[i];
    statements_.push_back({shift(o.begin), shift(o.end), shift(o.delimiter_end)});
    delimiters_.push_back(std::move(old_delimiters[i]));
  }
}

std::optional<SqlStatement> statement_at(std::string_view text, std::size_t cursor, SqlDialect dialect) {
  return statement_at(split_statements(text, dialect), cursor);
}

}  // namespace db_client
