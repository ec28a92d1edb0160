// Caret arithmetic on UTF-8 text shared by the editing widgets: character steps, word
// boundaries and line ends, all in byte offsets that always land on character boundaries.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk_ui::text_ops {

// The offset of the character after / before `pos` (clamped to the text).
std::size_t next_char(std::string_view text, std::size_t pos);
std::size_t prev_char(std::string_view text, std::size_t pos);
// Moves to the end of the next word / the start of the previous word, skipping the spaces and
// punctuation between words first, as desktop text fields do with Control+arrows.
std::size_t next_word_end(std::string_view text, std::size_t pos);
std::size_t prev_word_start(std::string_view text, std::size_t pos);
// The word around `pos` (letters, digits, "_" and any non-ASCII character); an empty range at
// `pos` when there is none. Used by double clicks.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};
Range word_at(std::string_view text, std::size_t pos);
std::size_t line_start(std::string_view text, std::size_t pos);
std::size_t line_end(std::string_view text, std::size_t pos);
// Clamps `pos` into the text and back onto a character boundary.
std::size_t snap(std::string_view text, std::size_t pos);
bool is_word_byte(unsigned char c);

}  // namespace vesk_ui::text_ops
