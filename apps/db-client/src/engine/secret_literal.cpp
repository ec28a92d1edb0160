#include "engine/secret_literal.h"

#include <vector>

namespace db_client {
namespace {

bool is_word(const SqlToken& t, std::string_view w) { return t.kind == SqlToken::Kind::Word && t.text == w; }
bool is_punct(const SqlToken& t, std::string_view p) { return t.kind == SqlToken::Kind::Punct && t.text == p; }

// A string literal (not a number): what a password is written as.
bool is_string(std::string_view text, const SqlToken& t) {
  if (t.kind != SqlToken::Kind::Literal) return false;
  const char c = text[t.begin];
  return c == '\'' || c == '"' || c == '$' || c == 'E' || c == 'e';
}

}  // namespace

std::optional<SecretLiteral> find_secret_literal(std::string_view text, SqlDialect dialect) {
  const std::vector<SqlToken> toks = sql_tokens(text, dialect);
  // The first string literal from `i` on within a few tokens, past '=' '(' and names (SET PASSWORD
  // FOR 'u'@'h' = '…' names the account first; a literal naming it is followed by '@').
  const auto literal_after = [&](std::size_t i, std::size_t reach) -> std::optional<SecretLiteral> {
    for (std::size_t j = i; j < toks.size() && j < i + reach; ++j) {
      const auto& t = toks[j];
      if (is_punct(t, ";")) return std::nullopt;
      if (is_string(text, t)) {
        const bool account = j + 1 < toks.size() && (is_punct(toks[j + 1], "@") ||
                                                     toks[j + 1].kind == SqlToken::Kind::Variable);
        if (!account) return SecretLiteral{t.begin, t.end};
      }
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    if (t.kind != SqlToken::Kind::Word) continue;
    // PASSWORD '…', ENCRYPTED PASSWORD '…', OPTIONS (password '…'), PASSWORD('…');
    // SET PASSWORD [FOR account] = '…'; MASTER_PASSWORD = '…'. Not "password = '…'" in a
    // condition: that compares.
    if (t.text == "PASSWORD") {
      if (i > 0 && is_word(toks[i - 1], "SET")) {
        if (auto found = literal_after(i + 1, 8)) return found;
      } else if (i + 1 < toks.size()) {
        const std::size_t next = is_punct(toks[i + 1], "(") ? i + 2 : i + 1;
        if (next < toks.size() && is_string(text, toks[next])) return SecretLiteral{toks[next].begin, toks[next].end};
      }
    } else if (t.text.ends_with("_PASSWORD")) {
      const std::size_t next = i + 1 < toks.size() && is_punct(toks[i + 1], "=") ? i + 2 : i + 1;
      if (next < toks.size() && is_string(text, toks[next])) return SecretLiteral{toks[next].begin, toks[next].end};
    }
    // IDENTIFIED BY '…', IDENTIFIED WITH plugin BY '…' / AS '…'.
    if (t.text == "IDENTIFIED") {
      for (std::size_t j = i + 1; j < toks.size() && j < i + 5; ++j) {
        if (is_word(toks[j], "BY") || is_word(toks[j], "AS")) {
          if (auto found = literal_after(j + 1, 2)) return found;  // BY PASSWORD '*hash' too
          break;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace db_client
