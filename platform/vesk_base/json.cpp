/*
 * Writes text as a quoted JSON string. ASCII bytes are escaped or copied one at a time. Any byte
 * from 0x80 up goes to the UTF-8 repair routine.
 */
#include "vesk_base/json.h"

#include "vesk_base/utf8.h"

namespace vesk_base::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Copies a whole well-formed sequence, or writes U+FFFD and skips one byte; continue skips
      // the ++i below.
      i += utf8::append_repaired_at(out, text, i);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string string_literal(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

}  // namespace vesk_base::json
