// The PostgreSQL binary decoders on hand-made values: the malformed inputs a server never sends
// and the exact texts of every error. Values produced by a real server are in pg_server_test.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_pg/pg_decode.h"
#include "vesk_base/utf8.h"

namespace db_client::pg {
namespace {

// Writes v big-endian, the byte order of PostgreSQL's binary format; put16 does the same for two
// bytes.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// A one-dimensional array; nullopt elements are NULL.
std::string array1(std::uint32_t element_oid, const std::vector<std::optional<std::string>>& elements) {
  // Layout: dimension count 1, flags 0, element OID, then the single dimension's length and lower
  // bound 1. Elements start at offset 20, each as a 4-byte length and then its bytes, where
  // 0xFFFFFFFF (-1) marks NULL.
  std::string out;
  put32(out, 1);
  put32(out, 0);
  put32(out, element_oid);
  put32(out, static_cast<std::uint32_t>(elements.size()));
  put32(out, 1);
  for (const auto& e : elements) {
    if (!e) {
      put32(out, 0xFFFFFFFF);
      continue;
    }
    put32(out, static_cast<std::uint32_t>(e->size()));
    out += *e;
  }
  return out;
}

std::string int4(std::int32_t v) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(v));
  return out;
}

// Binary numeric: group count, weight, sign, display scale, then base-10000 digit groups, the
// first worth 10000^weight.
std::string numeric(std::int16_t weight, std::uint16_t sign, std::uint16_t dscale, const std::vector<std::uint16_t>& groups) {
  std::string out;
  put16(out, static_cast<std::uint16_t>(groups.size()));
  put16(out, static_cast<std::uint16_t>(weight));
  put16(out, sign);
  put16(out, dscale);
  for (auto g : groups) put16(out, g);
  return out;
}

// The display text, or the error message.
std::string text_of(const std::expected<std::string, std::string>& decoded) { return decoded ? *decoded : decoded.error(); }

const PgArrayType kInt4Array{"_int4", 23, "int4"};
const PgArrayType kTextArray{"_text", 25, "text"};
const PgArrayType kBoolArray{"_bool", 16, "bool"};

TEST(PgNumericDecode, DisplaysAndErrors) {
  struct Case {
    std::string raw;
    bool ok;
    std::string text;
  };
  // Worked: weight 2 with groups 12, 0, 7 is 12·10000² + 0·10000 + 7 = 1200000007, printed to
  // dscale 1 as 1200000007.0. Weight -2 with group 1000 is 0.00001 at dscale 5. The expected texts
  // map sign 0x4000 to negative, 0xC000 to NaN, 0xD000 and 0xF000 to the infinities, and 0x8000 to
  // an error. A group of 10000 or more is an invalid digit.
  const std::vector<Case> cases = {
      {numeric(0, 0, 4, {1234, 5600}), true, "1234.5600"},
      {numeric(1, 0, 0, {1}), true, "10000"},
      {numeric(-2, 0, 5, {1000}), true, "0.00001"},
      {numeric(-1, 0x4000, 2, {5000}), true, "-0.50"},
      {numeric(0, 0, 2, {}), true, "0.00"},
      {numeric(0, 0x4000, 0, {0}), true, "0"},
      {numeric(0, 0xC000, 0, {}), true, "NaN"},
      {numeric(0, 0xD000, 0, {}), true, "Infinity"},
      {numeric(0, 0xF000, 0, {}), true, "-Infinity"},
      {numeric(2, 0, 1, {12, 0, 7}), true, "1200000007.0"},
      {numeric(0, 0x8000, 0, {1}), false, "invalid PostgreSQL numeric sign"},
      {numeric(0, 0, 0, {10000}), false, "invalid PostgreSQL numeric digit"},
      {numeric(0, 0, 0, {0xFFFF}), false, "invalid PostgreSQL numeric digit"},
      {std::string("\0\0\0", 3), false, "invalid PostgreSQL numeric"},
      {numeric(0, 0, 0, {1}) + "x", false, "invalid PostgreSQL numeric length"},
      {std::string("\xFF\xFF\0\0\0\0\0\0", 8), false, "negative numeric digit count"},
  };
  for (const auto& c : cases) {
    const auto d = PgNumeric::decode(c.raw);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    EXPECT_EQ(text_of(d), c.text);
  }
}

TEST(PgArrayDecode, MalformedValuesGiveTheirErrors) {
  // two_dims claims two dimensions but ends after the 12-byte fixed header; empty16 is a
  // zero-dimension array carrying 4 bytes beyond it.
  std::string two_dims;
  put32(two_dims, 2);
  put32(two_dims, 0);
  put32(two_dims, 23);
  std::string empty16;
  put32(empty16, 0);
  put32(empty16, 0);
  put32(empty16, 23);
  put32(empty16, 0);
  std::string negative_dims;
  put32(negative_dims, 0xFFFFFFFF);
  // Patches go by offset into array1's layout: 8 is the element OID, 12 the dimension length, 20
  // the first element's length. Resizing two int4 elements to 28 bytes keeps the first whole and
  // cuts off the second's length word.
  std::string negative_length = array1(23, {});
  negative_length.replace(12, 4, int4(-1));
  std::string bad_oid = array1(23, {int4(1)});
  bad_oid.replace(8, 4, int4(-5));
  std::string element_below_minus_one = array1(23, {int4(1)});
  element_below_minus_one.replace(20, 4, int4(-2));
  std::string truncated_element = array1(23, {int4(1)});
  truncated_element.pop_back();
  std::string missing_length = array1(23, {int4(1), int4(2)});
  missing_length.resize(28);

  struct Case {
    const char* name;
    const PgArrayType* type;
    std::string raw;
    bool ok;
    std::string text;
  };
  // The type is checked against the bytes: a null type fails, and the element OID must equal the
  // type's (23 for kInt4Array), so a valid text array fails here. Fixed-size elements are
  // length-checked: an int4 of 8 bytes and a bool byte of 2 both fail.
  const std::vector<Case> cases = {
      {"short header", &kInt4Array, std::string("\0\0\0", 3), false, "truncated PostgreSQL array header"},
      {"negative dims", &kInt4Array, negative_dims, false, "invalid PostgreSQL array dimensions"},
      {"dims beyond value", &kInt4Array, two_dims, false, "truncated PostgreSQL array header"},
      {"not an array type", nullptr, array1(23, {}), false, "expected PostgreSQL array type"},
      {"negative element oid", &kInt4Array, bad_oid, false, "invalid PostgreSQL array element OID"},
      {"other element oid", &kInt4Array, array1(25, {}), false,
       "PostgreSQL array element OID does not match its declared type"},
      {"empty of 16 bytes", &kInt4Array, empty16, false, "invalid PostgreSQL empty array length"},
      {"negative length", &kInt4Array, negative_length, false, "negative PostgreSQL array length"},
      {"missing element length", &kInt4Array, missing_length, false, "truncated PostgreSQL array element length"},
      {"element length below -1", &kInt4Array, element_below_minus_one, false,
       "negative PostgreSQL array element length"},
      {"element past the end", &kInt4Array, truncated_element, false, "truncated PostgreSQL array element"},
      {"int4 of 8 bytes", &kInt4Array, array1(23, {int4(1) + int4(2)}), false, "invalid int4 array element length"},
      {"bool of 2", &kBoolArray, array1(16, {std::string("\2", 1)}), false, "invalid PostgreSQL bool array element"},
      {"trailing bytes", &kInt4Array, array1(23, {int4(1)}) + "x", false, "invalid trailing PostgreSQL array bytes"},
      {"int4 with null", &kInt4Array, array1(23, {int4(1), std::nullopt, int4(-3)}), true, "[1, NULL, -3]"},
      {"bools", &kBoolArray, array1(16, {std::string("\1", 1), std::string("\0", 1)}), true, "[true, false]"},
  };
  for (const auto& c : cases) {
    const auto d = PgArray::decode(c.type, c.raw);
    EXPECT_EQ(d.has_value(), c.ok) << c.name;
    EXPECT_EQ(text_of(d), c.text) << c.name;
  }
}

TEST(PgArrayDecode, InvalidUtf8TextElementFails) {
  // 0xC3 opens a two-byte UTF-8 sequence that never finishes, so the text element and with it the
  // whole array are invalid.
  const auto d = PgArray::decode(&kTextArray, array1(25, {std::string("\xC3", 1)}));
  EXPECT_FALSE(d.has_value());
}

TEST(PgArrayDecode, OutputStopsOnACharacterBoundaryAndEveryElementIsStillChecked) {
  // 6000 elements "éé" quoted: 6 bytes each plus separators, far past the limit.
  std::vector<std::optional<std::string>> elements(6000, std::string("\xC3\xA9\xC3\xA9"));
  // 6000 elements of 6 quoted bytes, plus separators, need tens of kilobytes of text, so only the
  // cut form with its marker comes back.
  const auto d = PgArray::decode(&kTextArray, array1(25, elements));
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_LE(d->size(), 16384u);
  EXPECT_TRUE(d->ends_with("]… [truncated]"));
  EXPECT_TRUE(vesk_base::utf8::valid(*d));
  EXPECT_LE(d->size() - std::string("]… [truncated]").size(), kArrayTextLimit);

  // A malformed element after the cut still fails the value.
  elements.push_back(std::string("\xFF", 1));
  // Elements past the cut are still decoded, so a 0xFF element appended as number 6001 fails the
  // value even though it would never be shown.
  EXPECT_FALSE(PgArray::decode(&kTextArray, array1(25, elements)).has_value());
}

TEST(PgTextForms, TemporalUuidAndJson) {
  auto i64 = [](std::int64_t v) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    put32(out, static_cast<std::uint32_t>(v));
    return out;
  };
  // Dates count days from 2000-01-01. Times and timestamps count microseconds, so 3723000000 is 1
  // h 2 min 3 s, and -1 is one microsecond before that epoch. 500000 µs prints as .500, and 1 µs
  // as .000001.
  EXPECT_EQ(text_of(date_text(int4(0))), "2000-01-01");
  EXPECT_EQ(text_of(date_text(int4(-730486))), "-0001-12-31");  // the day before 0000-01-01
  // Inputs at the extreme of the range give an error rather than text.
  EXPECT_FALSE(date_text(int4(2147483647)).has_value());
  EXPECT_EQ(text_of(time_text(i64(3723000000LL + 500000))), "01:02:03.500");
  EXPECT_EQ(text_of(time_text(i64(3723000001LL))), "01:02:03.000001");
  EXPECT_EQ(text_of(timestamp_text(i64(-1))), "1999-12-31 23:59:59.999999");
  EXPECT_EQ(text_of(timestamptz_text(i64(0))), "2000-01-01T00:00:00+00:00");
  EXPECT_FALSE(timestamptz_text(i64(INT64_MAX)).has_value());
  EXPECT_EQ(text_of(uuid_text(std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16))),
            "12345678-9abc-def0-0123-456789abcdef");
  // With false, the input is text JSON: whitespace is dropped, while key order, the repeated key b
  // and the number text 1.50 are kept as written. With true, a leading byte of 2 is refused.
  EXPECT_EQ(text_of(json_text("{ \"b\" : 1, \"a\" : [true, null, 1.50], \"b\": \"x\\u0001\" }", false)),
            "{\"b\":1,\"a\":[true,null,1.50],\"b\":\"x\\u0001\"}");
  EXPECT_FALSE(json_text(std::string("\2{}", 3), true).has_value());
  EXPECT_FALSE(json_text("{", false).has_value());
  // Array float elements print in plain decimal with no exponent, and float4 prints 0.1 rather
  // than its widened double digits.
  EXPECT_EQ(float8_element_text(1e20), "100000000000000000000");
  EXPECT_EQ(float8_element_text(1e-7), "0.0000001");
  EXPECT_EQ(float4_element_text(0.1f), "0.1");
}

}  // namespace
}  // namespace db_client::pg
