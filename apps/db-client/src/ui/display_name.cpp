#include "ui/display_name.h"

#include <fmt/format.h>

#include "vesk_base/utf8.h"

namespace db_client {
namespace {

char32_t decode(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (bytes.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The characters that change the order or direction of the text around them without showing:
// the embeddings, overrides and isolates and their ends, the directional marks, and the
// invisible format characters a name could hide behind.
bool is_invisible_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C || c == 0x200B || c == 0x2060 || c == 0xFEFF;
}

// Letters of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and their
// presentation forms, and the right-to-left blocks above the basic plane).
bool is_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

}  // namespace

std::string display_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool right_to_left = false;
  bool changed = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t length = vesk_base::utf8::valid_sequence_at(name, pos);
    if (length == 0) {
      append_utf8(out, 0xFFFD);
      changed = true;
      ++pos;
      continue;
    }
    const std::string_view bytes = name.substr(pos, length);
    pos += length;
    const char32_t c = decode(bytes);
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85) {
      out += "\u23CE";  // ⏎
      changed = true;
    } else if (c < 0x20) {
      append_utf8(out, 0x2400 + c);  // the control's picture: ␉ for a tab
      changed = true;
    } else if (c == 0x7F) {
      out += "\u2421";  // ␡
      changed = true;
    } else if ((c >= 0x80 && c <= 0x9F) || is_invisible_control(c)) {
      out += fmt::format("\u2039U+{:04X}\u203A", static_cast<std::uint32_t>(c));  // ‹U+202E›
      changed = true;
    } else {
      right_to_left = right_to_left || is_right_to_left(c);
      out += bytes;
    }
  }
  if (right_to_left) return "\u2068" + out + "\u2069";  // first-strong isolate … pop directional isolate
  return changed ? out : std::string(name);
}

}  // namespace db_client
