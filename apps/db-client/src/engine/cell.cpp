/*
 * Builds result cells and their display text. Floats are written in their shortest form that reads
 * back unchanged. Text is cut on a character boundary at the cell value limit, and the full size
 * is kept so a cut can be reported. Invalid UTF-8 bytes become \xNN escapes, and byte strings are
 * shown as lowercase hex. display_prefix builds only the leading bytes a view draws. Trimming
 * removes characters by their decoded code point rather than by byte value.
 */
#include "engine/cell.h"
#include "engine/cell_prefix.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vesk_base/utf8.h"

namespace db_client {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string cut_marker(std::uint64_t full) { return fmt::format("… [cut: {} bytes]", full); }

template <typename F>
std::string shortest_text(F value, int positional_below) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view scientific(buf, static_cast<std::size_t>(sci.ptr - buf));
  int exponent = 0;
  const std::size_t e = scientific.find('e');
  const char* digits = scientific.data() + e + 1;
  // from_chars accepts a leading minus sign but not a plus sign, so a plus sign is skipped before
  // the exponent is parsed.
  if (*digits == '+') ++digits;
  std::from_chars(digits, scientific.data() + scientific.size(), exponent);
  if (exponent < -4 || exponent >= positional_below) return std::string(scientific);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, static_cast<std::size_t>(fixed.ptr - buf));
  // A whole number in fixed form has no decimal point: "3" becomes "3.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string format_float(double value, bool single) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Converting to float first gives a single-precision value its own shortest digits. For example,
  // 0.1f prints as "0.1" rather than the "0.10000000149011612" of its double widening.
  if (single) return shortest_text(static_cast<float>(value), 6);
  return shortest_text(value, 15);
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // Step back over continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

CellValue CellValue::text(std::string v) {
  // The full size is recorded before the resize, so is_cut compares the kept length with the
  // original length.
  const std::uint64_t full = v.size();
  if (v.size() > kCellValueLimit) v.resize(utf8_prefix_length(v, kCellValueLimit));
  return CellValue(Storage(std::in_place_index<3>, Kept{std::move(v), full, false}));
}

CellValue CellValue::server_text(std::string_view raw) {
  if (vesk_base::utf8::valid(raw)) {
    // Valid input is copied only up to the cut, never in whole.
    const std::size_t kept = utf8_prefix_length(raw, kCellValueLimit);
    return CellValue(Storage(std::in_place_index<3>, Kept{std::string(raw.substr(0, kept)), raw.size(), false}));
  }
  std::string shown;
  shown.reserve(raw.size() + 16);
  for (std::size_t i = 0; i < raw.size();) {
    if (const std::size_t n = vesk_base::utf8::valid_sequence_at(raw, i); n > 0) {
      shown.append(raw.substr(i, n));
      i += n;
      continue;
    }
    // Each invalid byte becomes four characters, for example 0xFF becomes "\xff". The escaped text
    // then goes through text(), so the full size counts the escaped length, not the raw bytes.
    const auto byte = static_cast<unsigned char>(raw[i++]);
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
  }
  return text(std::move(shown));
}

CellValue CellValue::bytes(std::string_view data) {
  const std::size_t kept = std::min(data.size(), kCellValueLimit);
  // Bytes are cut at exactly the limit, since there are no character boundaries to respect.
  return CellValue(Storage(std::in_place_index<4>, Kept{std::string(data.substr(0, kept)), data.size(), false}));
}

std::string CellValue::display_text() const {
  switch (kind()) {
    case Kind::Null: return "NULL";
    case Kind::Int: return fmt::format("{}", as_int());
    case Kind::Float: return format_float(as_float(), is_single_precision());
    case Kind::Text: return is_cut() ? as_text() + cut_marker(full_size()) : as_text();
    case Kind::Bytes: {
      const std::string& data = as_text();
      std::string out;
      // Two hex digits per byte plus "0x", with room for the cut marker.
      out.reserve(2 + 2 * data.size() + (is_cut() ? 32 : 0));
      out += "0x";
      for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
      if (is_cut()) out += cut_marker(full_size());
      return out;
    }
  }
  return {};
}

std::string display_prefix(const CellValue& cell, std::size_t max_bytes) {
  if (cell.kind() == CellValue::Kind::Text) {
    const std::string& text = cell.as_text();
    // Long text is cut directly, without appending the marker first. Shorter text falls through to
    // display_text, which appends the marker when the value was cut.
    if (text.size() > max_bytes) return text.substr(0, utf8_prefix_length(text, max_bytes));
  } else if (cell.kind() == CellValue::Kind::Bytes && 2 + 2 * cell.as_text().size() > max_bytes) {
    const std::string& data = cell.as_text();
    // The string constructor takes the first max_bytes characters of "0x": max_bytes 0 gives ""
    // and 1 gives "0".
    if (max_bytes < 2) return std::string("0x", max_bytes);
    std::string out = "0x";
    // Two digits are added per byte, so the loop can pass max_bytes by one. Example: with
    // max_bytes 5, "0xab" (4) is still short, so "0xabcd" (6) is built and then cut to "0xabc".
    for (std::size_t i = 0; i < data.size() && out.size() < max_bytes; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    out.resize(std::min(out.size(), max_bytes));
    return out;
  }
  std::string text = cell.display_text();
  // Here the display text already fits, or it holds non-ASCII only in the marker's ellipsis, which
  // utf8_prefix_length keeps whole or drops.
  text.resize(utf8_prefix_length(text, max_bytes));
  return text;
}

std::uint64_t CellValue::budget_bytes() const {
  switch (kind()) {
    case Kind::Int:
    // Numbers count as a fixed 8 bytes each; Null counts 0 through the default case.
    case Kind::Float: return 8;
    case Kind::Text:
    case Kind::Bytes: return as_text().size();
    default: return 0;
  }
}

namespace {

// The code points of the Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (n == 1) return b(i);
  // n comes from valid_sequence_at. The lead byte keeps 5, 4 or 3 bits for a 2-, 3- or 4-byte
  // sequence, and each continuation byte adds six bits. Example: C2 A0 gives (0x02 << 6) | 0x20 =
  // 0xA0.
  std::uint32_t cp = b(i) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = vesk_base::utf8::valid_sequence_at(text, begin);
    // Trimming stops at the first invalid sequence, which is left in place.
    if (n == 0 || !is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Find the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = vesk_base::utf8::valid_sequence_at(text, start);
    // start + n must equal end. Otherwise a stray continuation byte or a cut-off sequence ends the
    // text, and trimming stops there.
    if (n == 0 || start + n != end || !is_white_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace db_client
