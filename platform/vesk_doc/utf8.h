// UTF-8 helpers shared by the text object, the change decoder and the diff. Pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk_doc::utf8 {

// Length of the sequence starting with this lead byte, 0 for a byte that cannot start one.
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);
std::size_t count_scalars(std::string_view valid_text);
inline bool is_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || pos >= text.size() ||
         (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace vesk_doc::utf8
