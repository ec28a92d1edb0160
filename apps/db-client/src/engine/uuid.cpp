/*
 * Makes, reads and writes 16-byte identifiers. random_v4 fills the bytes from the system's random
 * source and then stamps the version and variant bits. parse and to_string convert between bytes
 * and 8-4-4-4-12 text, where the hyphens before bytes 4, 6, 8 and 10 sit at text offsets 8, 13, 18
 * and 23.
 */
#include "engine/uuid.h"

#include "vesk_base/random.h"

namespace db_client {

Uuid Uuid::random_v4() {
  Uuid id;
  vesk_base::fill_random(id.bytes);
  // Sets the high nibble of byte 6 to 4, the version, and the top two bits of byte 8 to binary 10,
  // the RFC 4122 variant.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Because the length is checked as 36 first, text[i + 1] stays in range: hex pairs start only
    // between the hyphens and fill exactly 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return id;
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace db_client
