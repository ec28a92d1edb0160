/*
 * Colours SQL one line at a time. tokenize takes the state left by the previous line, finishes any
 * block comment or quoted run carried over, scans the rest and returns the state for the next
 * line, so lines must be fed in order. Tokens are byte ranges for comments, strings, quoted
 * identifiers, numbers and keywords only; other words, spaces and punctuation get none.
 */
#include "vesk_ui/widgets/sql_highlight.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vesk_ui::sql_highlight {

namespace {

// Upper case, sorted for binary search.
constexpr std::array<std::string_view, 121> kKeywords = {
    "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTOINCREMENT", "BEGIN", "BETWEEN", "BIGINT",
    "BOOLEAN", "BY", "CASCADE", "CASE", "CAST", "CHAR", "CHECK", "COLUMN", "COMMIT", "CONSTRAINT",
    "CREATE", "CROSS", "CURRENT_DATE", "CURRENT_TIMESTAMP", "DATABASE", "DATE", "DECIMAL", "DEFAULT",
    "DELETE", "DESC", "DISTINCT", "DO", "DOUBLE", "DROP", "ELSE", "END", "ESCAPE", "EXCEPT", "EXISTS",
    "EXPLAIN", "FALSE", "FETCH", "FILTER", "FIRST", "FLOAT", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION",
    "GRANT", "GROUP", "HAVING", "IF", "ILIKE", "IN", "INDEX", "INNER", "INSERT", "INT", "INTEGER",
    "INTERSECT", "INTERVAL", "INTO", "IS", "JOIN", "KEY", "LAST", "LATERAL", "LEFT", "LIKE", "LIMIT",
    "NATURAL", "NOT", "NULL", "NULLS", "NUMERIC", "OFFSET", "ON", "OR", "ORDER", "OUTER", "OVER",
    "PARTITION", "PRIMARY", "RECURSIVE", "REFERENCES", "RENAME", "REPLACE", "RETURNING", "REVOKE",
    "RIGHT", "ROLLBACK", "ROW", "ROWS", "SCHEMA", "SELECT", "SET", "SMALLINT", "TABLE", "TEXT", "THEN",
    "TIME", "TIMESTAMP", "TO", "TRANSACTION", "TRIGGER", "TRUE", "TRUNCATE", "UNION", "UNIQUE", "UPDATE",
    "USING", "VALUES", "VARCHAR", "VIEW", "WHEN", "WHERE", "WINDOW", "WITH",
};

// Bytes of 0x80 and above count as word bytes, so multi-byte UTF-8 letters stay inside one name; $
// is also allowed inside names.
bool word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_' || c == '$'; }

// Scans a quoted run that started before `i` up to and including its closing quote (a doubled
// quote stays inside); returns the end and whether it closed.
std::pair<std::size_t, bool> close_quote(std::string_view s, std::size_t i, char q) {
  // A doubled quote is skipped as a pair: in 'it''s' the scan passes both quotes and closes at the
  // last one.
  while (i < s.size()) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return {i + 1, true};
    }
    // Backslash escapes inside MySQL strings keep the quote that follows.
    if (q == '\'' && s[i] == '\\' && i + 1 < s.size()) {
      i += 2;
      continue;
    }
    ++i;
  }
  // Unclosed: the token runs to the end of the line and the caller keeps the open state.
  return {s.size(), false};
}

}  // namespace

bool is_keyword(std::string_view word) {
  // No keyword is longer than 20 bytes, so longer words are rejected without copying.
  if (word.empty() || word.size() > 20) return false;
  std::string up(word);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // binary_search needs kKeywords in byte order of the upper-cased words, so a new keyword must be
  // inserted where that order puts it.
  return std::binary_search(kKeywords.begin(), kKeywords.end(), std::string_view(up));
}

LineState tokenize(std::string_view s, LineState state, std::vector<Token>& out) {
  std::size_t i = 0;
  // The opening quote was on an earlier line, so both the scan and the token start at the current
  // position.
  auto resume_quote = [&](char q, TokenKind kind, LineState open) {
    auto [end, closed] = close_quote(s, i, q);
    out.push_back({i, end, kind});
    i = end;
    return closed ? LineState::Normal : open;
  };
  switch (state) {
    case LineState::BlockComment: {
      // With no closing marker the whole line is a comment; an empty line adds no token but stays
      // inside the comment.
      std::size_t end = s.find("*/");
      if (end == std::string_view::npos) {
        if (!s.empty()) out.push_back({0, s.size(), TokenKind::Comment});
        return LineState::BlockComment;
      }
      out.push_back({0, end + 2, TokenKind::Comment});
      i = end + 2;
      break;
    }
    case LineState::SingleQuote:
      if (resume_quote('\'', TokenKind::String, state) != LineState::Normal) return state;
      break;
    case LineState::DoubleQuote:
      if (resume_quote('"', TokenKind::QuotedIdentifier, state) != LineState::Normal) return state;
      break;
    case LineState::BackQuote:
      if (resume_quote('`', TokenKind::QuotedIdentifier, state) != LineState::Normal) return state;
      break;
    case LineState::Normal: break;
  }
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A line comment ends with the line, so the next line starts Normal.
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      out.push_back({i, s.size(), TokenKind::Comment});
      return LineState::Normal;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) {
        out.push_back({i, s.size(), TokenKind::Comment});
        return LineState::BlockComment;
      }
      out.push_back({i, end + 2, TokenKind::Comment});
      i = end + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      TokenKind kind = c == '\'' ? TokenKind::String : TokenKind::QuotedIdentifier;
      LineState open = c == '\'' ? LineState::SingleQuote : c == '"' ? LineState::DoubleQuote : LineState::BackQuote;
      std::size_t start = i;
      // The token covers both quotes; an unclosed run reaches the end of the line and its state is
      // returned.
      auto [end, closed] = close_quote(s, i + 1, static_cast<char>(c));
      out.push_back({start, end, kind});
      if (!closed) return open;
      i = end;
      continue;
    }
    if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t start = i;
      // Letters, digits, dots and underscores all continue the number, so 0x1F and 1.5e3 are
      // single tokens.
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '_')) {
        // An exponent sign belongs to the number: 1e-5.
        if ((s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() && (s[i + 1] == '-' || s[i + 1] == '+')) ++i;
        ++i;
      }
      out.push_back({start, i, TokenKind::Number});
      continue;
    }
    if (word_byte(c)) {
      std::size_t start = i;
      while (i < s.size() && word_byte(static_cast<unsigned char>(s[i]))) ++i;
      // A keyword used as a qualified name ("t.order") is a name, not a keyword.
      bool qualified = start > 0 && s[start - 1] == '.';
      // Words that are not keywords are skipped without a token.
      if (!qualified && is_keyword(s.substr(start, i - start))) out.push_back({start, i, TokenKind::Keyword});
      continue;
    }
    // Any other byte, such as a space or an operator, is skipped.
    ++i;
  }
  return LineState::Normal;
}

}  // namespace vesk_ui::sql_highlight
