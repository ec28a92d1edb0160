/*
 * Builds and parses ids of the form "<prefix><key>". Each parser strips the prefix and either
 * checks the rest as a decimal index or returns it as a view into the id, so an id built here
 * reads back to its own key.
 */
#include "vesk_ui/semantic_id.h"

#include <charconv>

namespace vesk_ui::semantic_id {

std::string indexed(std::string_view prefix, std::size_t n) {
  std::string id(prefix);
  id += std::to_string(n);
  return id;
}

std::optional<std::size_t> parse_indexed(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view digits = id.substr(prefix.size());
  // The first-byte check also rejects an empty index outright, so "res:" gives nullopt and is
  // never read as 0.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Trailing bytes fail too: "res:3x" stops at 'x' and gives nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::string keyed(std::string_view prefix, std::string_view key) {
  std::string id(prefix);
  id += key;
  return id;
}

std::optional<std::string_view> parse_keyed(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  return id.substr(prefix.size());
}

}  // namespace vesk_ui::semantic_id
