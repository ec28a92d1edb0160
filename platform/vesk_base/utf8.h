// Strict UTF-8: the one validator every layer uses (document store, widgets, engines, payloads,
// the command line), so that text accepted in one place is never refused or rewritten in
// another. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk_base::utf8 {

// Length of the sequence that this lead byte announces, 0 for a byte that cannot start one.
// Says nothing about whether the bytes that follow complete it.
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Length of the well-formed sequence starting at text[pos], or 0 when none starts there:
// no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
std::size_t valid_sequence_at(std::string_view text, std::size_t pos);

// Strict validation of a whole text.
bool valid(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string repair(std::string_view bytes);
// Appends the sequence at text[pos], or U+FFFD when none starts there; returns the bytes
// consumed (at least 1).
std::size_t append_repaired_at(std::string& out, std::string_view text, std::size_t pos);

// Number of scalar values in text that is already known to be valid.
std::size_t count_scalars(std::string_view valid_text);

// Whether pos is at the start of a sequence (or at either end).
inline bool is_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace vesk_base::utf8
