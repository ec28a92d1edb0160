/*
 * Implements the out-of-line parts of the identifier types: drawing a random ActorId, its
 * lower-case hex form and the parse of it, and widening a Scalar into a Value.
 */
#include "vesk_doc/types.h"

#include "vesk_base/random.h"

namespace vesk_doc {

ActorId ActorId::random() {
  ActorId id;
  // Ids starting with four zero bytes are reserved for built-in changes; drawing one is a
  // one-in-four-billion event, redrawn rather than ignored.
  do {
    vesk_base::fill_random(id.bytes);
  } while (id.bytes[0] == 0 && id.bytes[1] == 0 && id.bytes[2] == 0 && id.bytes[3] == 0);
  return id;
}

std::string ActorId::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    // The high nibble comes first, so 16 bytes give 32 digits in byte order.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Accepts exactly 32 digits, lower case only, the form hex writes; upper case or any other
// character gives nullopt.
std::optional<ActorId> ActorId::from_hex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  ActorId id;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

Value to_value(const Scalar& scalar) {
  // Every Scalar alternative is also a Value alternative, so each visit converts into the matching
  // one.
  return std::visit([](const auto& v) -> Value { return v; }, scalar);
}

}  // namespace vesk_doc
