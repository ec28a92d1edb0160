#include "session/statement_guard.h"

#include <algorithm>
#include <array>

namespace db_client {
namespace {

constexpr std::array<std::string_view, 11> kChangingKeywords = {
    "ALTER", "CREATE", "DELETE", "DROP", "INSERT", "REPLACE", "TRUNCATE", "UPDATE", "MERGE", "GRANT", "REVOKE",
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string scrub_sql(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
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

GuardVerdict guard_statement(std::string_view text) {
  std::string scrubbed = scrub_sql(text);
  if (count_statements(scrubbed) != 1) return GuardVerdict::Asks;
  auto words = sql_words(scrubbed);
  if (words.empty() || words.front() == "WITH") return GuardVerdict::Asks;
  for (const auto& word : words)
    if (std::find(kChangingKeywords.begin(), kChangingKeywords.end(), word) != kChangingKeywords.end())
      return GuardVerdict::Asks;
  return GuardVerdict::Runs;
}

}  // namespace db_client
