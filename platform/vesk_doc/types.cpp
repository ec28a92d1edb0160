#include "vesk_doc/types.h"

#include <sys/random.h>

#include <random>

#include "vesk_doc/utf8.h"

namespace vesk_doc {

ActorId ActorId::random() {
  ActorId id;
  std::size_t got = 0;
  while (got < id.bytes.size()) {
    ssize_t n = getrandom(id.bytes.data() + got, id.bytes.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < id.bytes.size()) {
    // getrandom is unavailable only on very old kernels; random_device is the portable fallback.
    std::random_device rd;
    for (auto& b : id.bytes) b = static_cast<std::uint8_t>(rd());
  }
  return id;
}

std::string ActorId::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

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
  return std::visit([](const auto& v) -> Value { return v; }, scalar);
}

namespace utf8 {

bool valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = sequence_length(c);
    if (len == 0 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    if (c == 0xE0 && p[i + 1] < 0xA0) return false;  // overlong
    if (c == 0xED && p[i + 1] >= 0xA0) return false;  // surrogate
    if (c == 0xF0 && p[i + 1] < 0x90) return false;  // overlong
    if (c == 0xF4 && p[i + 1] >= 0x90) return false;  // above U+10FFFF
    i += len;
  }
  return true;
}

std::size_t count_scalars(std::string_view valid_text) {
  std::size_t n = 0;
  for (char c : valid_text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace utf8
}  // namespace vesk_doc
