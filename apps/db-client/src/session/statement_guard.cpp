#include "session/statement_guard.h"

#include <algorithm>
#include <array>

namespace db_client {
namespace {

constexpr std::array<std::string_view, 11> kChangingKeywords = {
    "ALTER", "CREATE", "DELETE", "DROP", "INSERT", "REPLACE", "TRUNCATE", "UPDATE", "MERGE", "GRANT", "REVOKE",
};

// Statements that change data or server state without one of the words above.
constexpr std::array<std::string_view, 7> kChangingFirstWords = {
    "RENAME", "ATTACH", "DETACH", "COPY", "LOAD", "KILL", "SHUTDOWN",
};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string scrub_sql(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool executable_comment = false;
  while (i < n) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      ++i;
      while (i < n) {
        if (text[i] == c) {
          if (i + 1 < n && text[i + 1] == c) {
            i += 2;  // a doubled quote stays inside the section
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out += ' ';
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      std::size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      out += ' ';
      i = end + 1;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*' && (text.substr(i, 3) == "/*!" || text.substr(i, 4) == "/*M!")) {
      // MySQL and MariaDB run what an executable comment holds: it is read as SQL.
      i += text[i + 2] == '!' ? 3 : 4;
      while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
      out += ' ';
      executable_comment = true;
    } else if (executable_comment && c == '*' && i + 1 < n && text[i + 1] == '/') {
      out += ' ';
      i += 2;
      executable_comment = false;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      out += ' ';
      i = end + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::size_t count_statements(std::string_view scrubbed) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= scrubbed.size()) {
    std::size_t end = scrubbed.find(';', start);
    if (end == std::string_view::npos) end = scrubbed.size();
    auto piece = scrubbed.substr(start, end - start);
    if (std::any_of(piece.begin(), piece.end(), [](char c) { return !is_space(c); })) ++count;
    start = end + 1;
  }
  return count;
}

std::vector<std::string> sql_words(std::string_view scrubbed) {
  std::vector<std::string> words;
  std::string word;
  for (char c : scrubbed) {
    if (is_ascii_letter(c)) {
      word += static_cast<char>(c >= 'a' ? c - ('a' - 'A') : c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

// The word rules, for the words of a text already known to be one statement.
GuardVerdict judge_words(const std::vector<std::string>& words) {
  if (words.empty() || words.front() == "WITH") return GuardVerdict::Asks;
  for (const auto& word : words)
    if (among(kChangingKeywords, word)) return GuardVerdict::Asks;
  if (among(kChangingFirstWords, words.front())) return GuardVerdict::Asks;
  // SELECT ... INTO makes a table (PostgreSQL) or writes a file or variables (MySQL).
  if (std::find(words.begin(), words.end(), "INTO") != words.end()) return GuardVerdict::Asks;
  if (words.front() == "SET" && std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word == "GLOBAL" || word == "PERSIST";
      }))
    return GuardVerdict::Asks;
  return GuardVerdict::Runs;
}

// The words as the server's own quoting rules read them (MySQL's backslash escapes, PostgreSQL's
// dollar quotes), split at every character but a letter as the scrubbed reading splits them.
std::vector<std::string> dialect_words(std::string_view text, SqlDialect dialect) {
  std::vector<std::string> words;
  for (const auto& token : sql_tokens(text, dialect)) {
    if (token.kind != SqlToken::Kind::Word) continue;
    for (auto& word : sql_words(token.text)) words.push_back(std::move(word));
  }
  return words;
}

// One statement judged by both readings: the coarse one that knows no dialect and the server's.
// Where they differ (a quote escaped by a backslash, a dollar quote) the text asks if either asks.
GuardVerdict judge_statement(std::string_view text, SqlDialect dialect) {
  if (judge_words(sql_words(scrub_sql(text))) == GuardVerdict::Asks) return GuardVerdict::Asks;
  return judge_words(dialect_words(text, dialect));
}

}  // namespace

GuardVerdict guard_statement(std::string_view text) {
  std::string scrubbed = scrub_sql(text);
  if (count_statements(scrubbed) != 1) return GuardVerdict::Asks;
  return judge_words(sql_words(scrubbed));
}

GuardVerdict guard_statement(std::string_view text, SqlDialect dialect) {
  if (split_statements(text, dialect).size() != 1) return GuardVerdict::Asks;
  return judge_statement(text, dialect);
}

ScriptVerdict guard_script(std::string_view text, SqlDialect dialect) {
  ScriptVerdict script;
  for (const auto& range : split_statements(text, dialect))
    // The cut already follows the server's quoting (dollar quotes among it), so a statement's
    // semicolons are no longer counted; its words are judged in both readings.
    script.statements.push_back({range, judge_statement(range.text(text), dialect)});
  const bool any_asks = std::any_of(script.statements.begin(), script.statements.end(),
                                    [](const GuardedStatement& s) { return s.verdict == GuardVerdict::Asks; });
  script.verdict = script.statements.empty() || any_asks ? GuardVerdict::Asks : GuardVerdict::Runs;
  return script;
}

}  // namespace db_client
