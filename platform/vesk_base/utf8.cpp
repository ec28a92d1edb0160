/*
 * Finds where well-formed UTF-8 sequences start and how long they are. Validation, repair and
 * scalar counting all step through text with valid_sequence_at.
 */
#include "vesk_base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vesk_base::utf8 {

std::size_t valid_sequence_at(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // pos must be below text.size(), because the lead byte is read before any bounds check.
  const unsigned char c = p[pos];
  const std::size_t len = sequence_length(c);
  if (len <= 1) return len;
  if (pos + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((p[pos + k] & 0xC0) != 0x80) return 0;
  // The lead byte alone still admits some forbidden ranges, so the second byte narrows them: E0 80
  // 80 passes the length and continuation checks but is refused here as overlong.
  const unsigned char next = p[pos + 1];
  if (c == 0xE0 && next < 0xA0) return 0;   // overlong
  if (c == 0xED && next >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && next < 0x90) return 0;   // overlong
  if (c == 0xF4 && next >= 0x90) return 0;  // above U+10FFFF
  return len;
}

bool valid(std::string_view text) {
  std::size_t i = 0;
  // Most text is ASCII: check eight bytes at a time until one has its high bit set.
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < text.size()) {
    const std::size_t n = valid_sequence_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t append_repaired_at(std::string& out, std::string_view text, std::size_t pos) {
  const std::size_t n = valid_sequence_at(text, pos);
  if (n == 0) {
    out += "\xEF\xBF\xBD";
    return 1;
  }
  out.append(text.substr(pos, n));
  return n;
}

std::string repair(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each step consumes at least one byte, so the loop always ends. An invalid byte grows to three
  // output bytes, so the output may outgrow the reservation.
  for (std::size_t i = 0; i < bytes.size();) i += append_repaired_at(out, bytes, i);
  return out;
}

std::size_t count_scalars(std::string_view valid_text) {
  std::size_t n = 0;
  for (char c : valid_text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace vesk_base::utf8
