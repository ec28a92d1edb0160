#include "engine/cell.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "vesk_base/utf8.h"

namespace db_client {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == std::trunc(value) && std::fabs(value) < 1e15) return fmt::format("{:.1f}", value);
  std::string text = fmt::format("{:.6f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string CellValue::display_text() const {
  switch (kind()) {
    case Kind::Null: return "NULL";
    case Kind::Int: return fmt::format("{}", as_int());
    case Kind::Float: return format_float(as_float());
    case Kind::Text: return as_text();
    case Kind::Bytes: return fmt::format("«{} bytes»", byte_length());
  }
  return {};
}

std::uint64_t CellValue::budget_bytes() const {
  switch (kind()) {
    case Kind::Int:
    case Kind::Float: return 8;
    case Kind::Text: return as_text().size();
    default: return 0;
  }
}

std::string cut_text(std::string text) {
  if (text.size() <= kTextCellLimit) return text;
  std::size_t end = kTextCellLimit;
  // Step back over continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "… [truncated]";
  return text;
}

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (n == 1) return b(i);
  std::uint32_t cp = b(i) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = vesk_base::utf8::valid_sequence_at(text, begin);
    if (n == 0 || !is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Find the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = vesk_base::utf8::valid_sequence_at(text, start);
    if (n == 0 || start + n != end || !is_white_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace db_client
