/*
 * Splits SQL text into tokens by per-dialect byte rules. A scanner skips whitespace and comments,
 * then sorts the byte at its position into a literal, quoted name, MySQL variable, upper-cased
 * word or punctuation, and moves pos_ past that token. sql_tokens drives the scanner to the end of
 * the text and drops MySQL's executable-comment markers. The three readers below it look only at
 * that token list. Every scan is bounded by the text, so an unclosed construct ends at the text's
 * end.
 */
#include "engine/sql_text.h"

namespace db_client {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes of 0x80 and above count as word bytes, so each byte of a UTF-8 letter stays inside a word
// instead of becoming punctuation.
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
    // Skipping two bytes keeps an escaped quote inside the literal; if the backslash is the last
    // byte, i passes the end and the loop exits with text.size().
    if (backslash_escapes && text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == quote) {
      // In 'it''s' the doubled quote at offsets 3–4 is skipped, and the scan returns one past the
      // quote at offset 6.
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
  // A digit right after '$' cannot start a tag, so PostgreSQL's positional parameter "$1" returns
  // 0 here and is read later as a word.
  if (j < text.size() && text[j] >= '0' && text[j] <= '9') return 0;
  while (j < text.size() && text[j] != '$') {
    const char c = text[j];
    if (!(is_word_byte(c) && c != '$')) return 0;
    ++j;
  }
  // No second '$' means no tag; the caller then reads the '$' as the start of a word.
  if (j >= text.size()) return 0;
  // The tag keeps both dollar signs. For "$$" the loop never runs, j equals i + 1 and the tag is
  // "$$"; for "$fn$" it is those four bytes.
  const std::string_view tag = text.substr(i, j - i + 1);
  const std::size_t close = text.find(tag, j + 1);
  return close == std::string_view::npos ? text.size() : close + tag.size();
}

// The end of a comment at `i`, or `i` when none starts there.
std::size_t comment_end(std::string_view text, std::size_t i, SqlDialect dialect) {
  // MySQL treats "--" as a comment only when whitespace or the end of the text follows, so "1--2"
  // there stays arithmetic.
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

std::size_t sql_comment_end(std::string_view text, std::size_t i, SqlDialect dialect) {
  // Guards the index so comment_end, which reads text[i], is never called at or past the end.
  return i < text.size() ? comment_end(text, i, dialect) : i;
}

void SqlScanner::skip_trivia() {
  while (pos_ < text_.size()) {
    if (is_space(text_[pos_])) {
      ++pos_;
      continue;
    }
    const std::size_t end = comment_end(text_, pos_, dialect_);
    // comment_end returned its own start, so neither space nor comment is here and the next token
    // begins at pos_.
    if (end == pos_) return;
    pos_ = end;
  }
}

std::optional<SqlToken> SqlScanner::next() {
  const std::string_view text = text_;
  const bool mysql = dialect_ == SqlDialect::MySQL;
  skip_trivia();
  if (pos_ >= text.size()) return std::nullopt;
  std::size_t i = pos_;
  const std::size_t begin = i;
  // The lambda commits pos_ to wherever i has been advanced, so every return path below leaves the
  // scanner just past the token it returns.
  const auto make = [&](SqlToken::Kind kind, std::string token_text) {
    pos_ = i;
    return SqlToken{kind, std::move(token_text), begin, i};
  };
  const char c = text[i];
  if (mysql && text.substr(i, 3) == "/*!") {
    i += 3;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;  // the version it needs
    return make(SqlToken::Kind::Punct, "/*!");
  }
  if (mysql && text.substr(i, 2) == "*/") {
    i += 2;
    return make(SqlToken::Kind::Punct, "*/");
  }
  // In MySQL double quotes delimit string literals by default; elsewhere the next branch reads
  // them as quoted names.
  if (c == '\'' || (c == '"' && mysql)) {
    i = quoted_end(text, i, c, mysql);  // MySQL's literals escape with backslashes
    return make(SqlToken::Kind::Literal, {});
  }
  if (c == '"' || ((c == '`') && dialect_ != SqlDialect::PostgreSQL) || (c == '[' && dialect_ == SqlDialect::SQLite)) {
    // SQLite's bracketed names have no escape: they end at the first ']'.
    if (c == '[') {
      const std::size_t end = text.find(']', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      i = quoted_end(text, i, c, false);
    }
    return make(SqlToken::Kind::Quoted, {});
  }
  // When no dollar quote starts here, control falls through and the '$' begins a word, since '$'
  // is a word byte.
  if (c == '$' && dialect_ == SqlDialect::PostgreSQL) {
    if (const std::size_t end = dollar_quote_end(text, i); end != 0) {
      i = end;
      return make(SqlToken::Kind::Literal, {});
    }
  }
  // One '@' is a user variable and "@@" a system variable. A quoted name after them is scanned
  // with backslash escapes for single and double quotes but not for backticks.
  if (c == '@' && mysql) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '@') ++j;
    if (j < text.size() && (text[j] == '\'' || text[j] == '"' || text[j] == '`')) {
      j = quoted_end(text, j, text[j], text[j] != '`');
    } else {
      while (j < text.size() && (is_word_byte(text[j]) || text[j] == '.')) ++j;
    }
    const std::string_view name = text.substr(i, j - i);
    i = j;
    return make(SqlToken::Kind::Variable, std::string(name));
  }
  if (c >= '0' && c <= '9') {
    while (i < text.size() && (is_word_byte(text[i]) || text[i] == '.')) ++i;
    return make(SqlToken::Kind::Literal, {});
  }
  if (is_word_byte(c)) {
    std::string word;
    while (i < text.size() && is_word_byte(text[i])) word.push_back(upper(text[i++]));
    // PostgreSQL's E'...' literal escapes with backslashes.
    if (dialect_ == SqlDialect::PostgreSQL && word == "E" && i < text.size() && text[i] == '\'') {
      i = quoted_end(text, i, '\'', true);
      return make(SqlToken::Kind::Literal, {});
    }
    return make(SqlToken::Kind::Word, std::move(word));
  }
  // ":=" is kept as one token so that assignment is not read as ':' followed by '='.
  if (c == ':' && i + 1 < text.size() && text[i + 1] == '=') {
    i += 2;
    return make(SqlToken::Kind::Punct, ":=");
  }
  // Any other single byte is its own punctuation token; bytes of 0x80 and above never reach here,
  // because they are word bytes.
  ++i;
  return make(SqlToken::Kind::Punct, std::string(1, c));
}

std::vector<SqlToken> sql_tokens(std::string_view text, SqlDialect dialect) {
  std::vector<SqlToken> tokens;
  SqlScanner scanner(text, dialect);
  while (auto token = scanner.next()) {
    if (dialect == SqlDialect::MySQL && token->kind == SqlToken::Kind::Punct &&
        (token->text == "/*!" || token->text == "*/"))
      continue;
    tokens.push_back(std::move(*token));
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
  // Only "(" qualifies among leading punctuation, such as "(SELECT ...) UNION ...".
  if (first.kind == SqlToken::Kind::Punct) return first.text == "(";
  return first.kind == SqlToken::Kind::Word &&
         (first.text == "SELECT" || first.text == "VALUES" || first.text == "TABLE" || first.text == "WITH");
}

bool holds_several_statements(std::string_view text, SqlDialect dialect) {
  bool after_semicolon = false;
  for (const auto& token : sql_tokens(text, dialect)) {
    const bool semicolon = token.kind == SqlToken::Kind::Punct && token.text == ";";
    if (after_semicolon && !semicolon) return true;
    // The flag stays set once a semicolon has been seen. "SELECT 1;;" returns false, and "SELECT
    // 1; SELECT 2" returns true at the second SELECT.
    after_semicolon = after_semicolon || semicolon;
  }
  return false;
}

}  // namespace db_client
