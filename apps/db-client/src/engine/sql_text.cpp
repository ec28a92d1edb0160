#include "engine/sql_text.h"

namespace db_client {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The end of a literal or quoted name opened at `i` by `quote`; a doubled quote stays inside, and
// so does a quote after a backslash where backslashes escape.
std::size_t quoted_end(std::string_view text, std::size_t i, char quote, bool backslash_escapes) {
  ++i;
  while (i < text.size()) {
    if (backslash_escapes && text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

// PostgreSQL's dollar quote: $tag$ ... $tag$ with a tag of letters, digits and '_' not starting
// with a digit. Zero when there is none at `i`.
std::size_t dollar_quote_end(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  if (j < text.size() && text[j] >= '0' && text[j] <= '9') return 0;
  while (j < text.size() && text[j] != '$') {
    const char c = text[j];
    if (!(is_word_byte(c) && c != '$')) return 0;
    ++j;
  }
  if (j >= text.size()) return 0;
  const std::string_view tag = text.substr(i, j - i + 1);
  const std::size_t close = text.find(tag, j + 1);
  return close == std::string_view::npos ? text.size() : close + tag.size();
}

// The end of a comment at `i`, or `i` when none starts there.
std::size_t comment_end(std::string_view text, std::size_t i, SqlDialect dialect) {
  const bool dash_dash = text.substr(i, 2) == "--" &&
                         (dialect != SqlDialect::MySQL || i + 2 >= text.size() || is_space(text[i + 2]));
  if (dash_dash || (dialect == SqlDialect::MySQL && text[i] == '#')) {
    const std::size_t end = text.find('\n', i);
    return end == std::string_view::npos ? text.size() : end + 1;
  }
  if (text.substr(i, 2) != "/*") return i;
  // MySQL runs the text of /*! ... */ as SQL: it is read as such, without its markers.
  if (dialect == SqlDialect::MySQL && text.substr(i, 3) == "/*!") return i;
  std::size_t depth = 0;
  std::size_t j = i;
  while (j < text.size()) {
    if (text.substr(j, 2) == "/*") {
      ++depth;
      j += 2;
    } else if (text.substr(j, 2) == "*/") {
      j += 2;
      if (--depth == 0 || dialect != SqlDialect::PostgreSQL) return j;  // only PostgreSQL nests them
    } else {
      ++j;
    }
  }
  return text.size();
}

}  // namespace

std::vector<SqlToken> sql_tokens(std::string_view text, SqlDialect dialect) {
  std::vector<SqlToken> tokens;
  const bool mysql = dialect == SqlDialect::MySQL;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (const std::size_t end = comment_end(text, i, dialect); end != i) {
      i = end;
      continue;
    }
    if (mysql && text.substr(i, 3) == "/*!") {
      i += 3;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;  // the version it needs
      continue;
    }
    if (mysql && text.substr(i, 2) == "*/") {
      i += 2;
      continue;
    }
    if (c == '\'' || (c == '"' && mysql)) {
      // PostgreSQL's E'...' literal escapes with backslashes; MySQL's literals always do.
      const bool escapes = mysql || (i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                                     !tokens.empty() && tokens.back().kind == SqlToken::Kind::Word &&
                                     tokens.back().text == "E");
      if (escapes && !mysql) tokens.pop_back();
      i = quoted_end(text, i, c, escapes);
      tokens.push_back({SqlToken::Kind::Literal, {}});
      continue;
    }
    if (c == '"' || (c == '`' && mysql) || (c == '[' && dialect == SqlDialect::SQLite)) {
      if (c == '[') {
        const std::size_t end = text.find(']', i);
        i = end == std::string_view::npos ? text.size() : end + 1;
      } else {
        i = quoted_end(text, i, c, false);
      }
      tokens.push_back({SqlToken::Kind::Quoted, {}});
      continue;
    }
    if (c == '$' && dialect == SqlDialect::PostgreSQL) {
      if (const std::size_t end = dollar_quote_end(text, i); end != 0) {
        i = end;
        tokens.push_back({SqlToken::Kind::Literal, {}});
        continue;
      }
    }
    if (c == '@' && mysql) {
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '@') ++j;
      if (j < text.size() && (text[j] == '\'' || text[j] == '"' || text[j] == '`')) {
        j = quoted_end(text, j, text[j], text[j] != '`');
      } else {
        while (j < text.size() && (is_word_byte(text[j]) || text[j] == '.')) ++j;
      }
      tokens.push_back({SqlToken::Kind::Variable, std::string(text.substr(i, j - i))});
      i = j;
      continue;
    }
    if (c >= '0' && c <= '9') {
      while (i < text.size() && (is_word_byte(text[i]) || text[i] == '.')) ++i;
      tokens.push_back({SqlToken::Kind::Literal, {}});
      continue;
    }
    if (is_word_byte(c)) {
      std::string word;
      while (i < text.size() && is_word_byte(text[i])) word.push_back(upper(text[i++]));
      tokens.push_back({SqlToken::Kind::Word, std::move(word)});
      continue;
    }
    if (c == ':' && i + 1 < text.size() && text[i + 1] == '=') {
      tokens.push_back({SqlToken::Kind::Punct, ":="});
      i += 2;
      continue;
    }
    tokens.push_back({SqlToken::Kind::Punct, std::string(1, c)});
    ++i;
  }
  return tokens;
}

std::string leading_keyword(std::string_view text, SqlDialect dialect) {
  const auto tokens = sql_tokens(text, dialect);
  if (tokens.empty() || tokens.front().kind != SqlToken::Kind::Word) return {};
  return tokens.front().text;
}

bool reads_as_query(std::string_view text, SqlDialect dialect) {
  const auto tokens = sql_tokens(text, dialect);
  if (tokens.empty()) return false;
  const SqlToken& first = tokens.front();
  if (first.kind == SqlToken::Kind::Punct) return first.text == "(";
  return first.kind == SqlToken::Kind::Word &&
         (first.text == "SELECT" || first.text == "VALUES" || first.text == "TABLE" || first.text == "WITH");
}

bool holds_several_statements(std::string_view text, SqlDialect dialect) {
  bool after_semicolon = false;
  for (const auto& token : sql_tokens(text, dialect)) {
    const bool semicolon = token.kind == SqlToken::Kind::Punct && token.text == ";";
    if (after_semicolon && !semicolon) return true;
    after_semicolon = after_semicolon || semicolon;
  }
  return false;
}

}  // namespace db_client
