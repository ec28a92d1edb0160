/*
 * Checks the UTF-8 helpers and the JSON string-literal encoder against fixed inputs: strict
 * validation, byte-wise repair of ill-formed sequences, counting of scalars, and escaping inside a
 * quoted literal.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk_base/json.h"
#include "vesk_base/utf8.h"

namespace {

// One input with its expected validity and repaired form; for valid inputs the repaired form
// equals the input, so repair must leave well-formed text untouched.
struct Utf8Case {
  std::string text;
  bool valid;
  std::string repaired;
};

// In every ill-formed case here each byte of the bad sequence gets its own three-byte replacement:
// the two cut-short bytes give two copies, and the four bytes past the range give four. Repair
// therefore never collapses a bad run into one mark.
TEST(Utf8, StrictValidationAndRepair) {
  const Utf8Case cases[] = {
      {"plain é ✓ 😀", true, "plain é ✓ 😀"},
      {"a\xffz", false, "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong slash
      {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong, three bytes
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut short
      {"12345678\xE2\x82\xAC", true, "12345678\xE2\x82\xAC"},        // past the ASCII fast path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk_base::utf8::valid(c.text), c.valid) << c.text;
    EXPECT_EQ(vesk_base::utf8::repair(c.text), c.repaired) << c.text;
  }
  // Scalars, not bytes: the four characters take 1+2+3+4 = 10 bytes but count as 4.
  EXPECT_EQ(vesk_base::utf8::count_scalars("aé✓😀"), 4u);
}

TEST(Json, StringLiteralsEscapeControlsAndStayValidUtf8) {
  EXPECT_EQ(vesk_base::json::string_literal("a\"\\\b\f\n\r\t\x1f é"), "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u001f é\"");
  // The length-3 constructor keeps the embedded NUL, which a plain C string would cut off. It must
  // come out as an escape.
  EXPECT_EQ(vesk_base::json::string_literal(std::string("x\0y", 3)), "\"x\\u0000y\"");
  // A bad byte inside a literal is repaired the same way as by utf8::repair, not escaped, so the
  // output stays valid UTF-8.
  EXPECT_EQ(vesk_base::json::string_literal("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
