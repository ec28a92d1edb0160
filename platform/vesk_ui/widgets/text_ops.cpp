/*
 * Byte-offset helpers over UTF-8 text for caret moves, words and lines. A continuation byte has
 * the form 10xxxxxx, and each step skips over such bytes so that results stay on character
 * boundaries. Positions past the end are clamped first. Every byte of 0x80 or above counts as a
 * word byte, so non-ASCII letters join the words around them.
 */
#include "vesk_ui/widgets/text_ops.h"

#include <algorithm>

namespace vesk_ui::text_ops {

namespace {
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

bool is_word_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::size_t snap(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  while (pos > 0 && pos < text.size() && continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  ++pos;
  while (pos < text.size() && continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

std::size_t prev_char(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

std::size_t next_word_end(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  while (pos < text.size() && !is_word_byte(static_cast<unsigned char>(text[pos]))) ++pos;
  while (pos < text.size() && is_word_byte(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

std::size_t prev_word_start(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  while (pos > 0 && !is_word_byte(static_cast<unsigned char>(text[pos - 1]))) --pos;
  while (pos > 0 && is_word_byte(static_cast<unsigned char>(text[pos - 1]))) --pos;
  return pos;
}

Range word_at(std::string_view text, std::size_t pos) {
  pos = snap(text, pos);
  std::size_t b = pos, e = pos;
  while (b > 0 && is_word_byte(static_cast<unsigned char>(text[b - 1]))) --b;
  while (e < text.size() && is_word_byte(static_cast<unsigned char>(text[e]))) ++e;
  // For example, "a+b" at 1 has no word around it, so the range is {1, 2}, the plus sign alone.
  if (b == e && e < text.size()) e = next_char(text, e);  // a lone symbol selects itself
  // A double click on a line feed selects nothing, so a selection never takes in a line break.
  if (b < e && text[b] == '\n') return {pos, pos};
  return {b, e};
}

std::size_t line_start(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  // The search starts at pos - 1, so a position just after a line feed is itself a line start: in
  // "ab\ncd", 3 gives 3.
  std::size_t nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0 || nl == std::string_view::npos) return 0;
  return nl + 1;
}

std::size_t line_end(std::string_view text, std::size_t pos) {
  // A position on a line feed is the end of its own line and is returned unchanged.
  std::size_t nl = text.find('\n', std::min(pos, text.size()));
  return nl == std::string_view::npos ? text.size() : nl;
}

}  // namespace vesk_ui::text_ops
