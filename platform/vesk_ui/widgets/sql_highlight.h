// The SQL language mode of the code editor: splits one line into highlighted tokens (keywords,
// strings, quoted identifiers, comments, numbers), carrying block comments and unterminated
// quotes over to the next line through a small state. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk_ui::sql_highlight {

enum class TokenKind : unsigned char { Keyword, String, QuotedIdentifier, Comment, Number };

struct Token {
  std::size_t begin = 0;  // byte offsets in the line
  std::size_t end = 0;
  TokenKind kind = TokenKind::Keyword;
  friend bool operator==(const Token&, const Token&) = default;
};

// What is still open at the end of a line.
enum class LineState : std::uint8_t { Normal, BlockComment, SingleQuote, DoubleQuote, BackQuote };

// Tokens of `line` (without its line feed) entered in `state`; returns the state at its end.
// Text that is not listed is plain.
LineState tokenize(std::string_view line, LineState state, std::vector<Token>& out);
bool is_keyword(std::string_view word);

}  // namespace vesk_ui::sql_highlight
