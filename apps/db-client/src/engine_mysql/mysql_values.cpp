/*
 * Converts one text-protocol field into a CellValue, choosing its form from the type, character
 * set and flags the server reports for the column. mysql_cell tests in order: NULL, BIT, binary
 * strings and geometry, then parses integers and floats, and otherwise keeps the server's own
 * text. The parsers accept only text they consume whole, so anything partial keeps the server's
 * digits.
 */
#include "engine_mysql/mysql_values.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "vesk_base/utf8.h"

namespace db_client {

namespace {

bool is_integer_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
      return true;
    default:
      return false;
  }
}

// An optional "+" or "-", then one or more ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // Negating in unsigned arithmetic reaches INT64_MIN without signed overflow: for
    // "-9223372036854775808" the magnitude is 2^63, and 0 - 2^63 converts to -2^63.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

template <typename F>
std::optional<F> parse_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  F value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_string_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return true;
    default:
      return false;
  }
}

bool is_literal_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

// The bits of a BIT value (sent as big-endian bytes), as many as the column is wide.
std::string bit_text(std::string_view bytes, unsigned long width) {
  std::string bits;
  bits.reserve(bytes.size() * 8);
  for (char c : bytes) {
    for (int b = 7; b >= 0; --b) bits += (static_cast<unsigned char>(c) >> b) & 1 ? '1' : '0';
  }
  // Leading bits are dropped only when the column is narrower than the bytes and no 1 lies in the
  // dropped part: width 3 and byte 0x05 give "00000101", whose first 1 is at index 5, not before 8
  // - 3, so "101" is kept; a width of 0 keeps every bit.
  if (width > 0 && width < bits.size() && bits.find('1') >= bits.size() - width) bits.erase(0, bits.size() - width);
  return "b'" + bits + "'";
}

}  // namespace

CellValue mysql_cell(const MysqlColumn& column, const char* bytes, unsigned long length) {
  if (bytes == nullptr) return CellValue::null();
  const std::string_view text(bytes, length);
  const enum_field_types type = column.type;
  if (type == MYSQL_TYPE_BIT) return CellValue::literal(bit_text(text, column.length));
  // Character set 63 marks binary strings; string columns with any other character set fall
  // through to the text path below.
  if (type == MYSQL_TYPE_GEOMETRY || (is_string_type(type) && column.charset == kBinaryCharset)) {
    return CellValue::bytes(text);
  }
  // A ZEROFILL column skips parsing so that its leading zeros survive; a value outside signed 64
  // bits, such as a large BIGINT UNSIGNED, fails to parse and falls through as well.
  if (is_integer_type(type) && (column.flags & ZEROFILL_FLAG) == 0) {
    if (auto value = parse_int64(text)) return CellValue::integer(*value);
  } else if (type == MYSQL_TYPE_FLOAT && (column.flags & ZEROFILL_FLAG) == 0) {
    if (auto value = parse_float<float>(text)) return CellValue::real4(*value);
  } else if (type == MYSQL_TYPE_DOUBLE && (column.flags & ZEROFILL_FLAG) == 0) {
    if (auto value = parse_float<double>(text)) return CellValue::real(*value);
  }
  // Numbers that did not fit and ZEROFILL numbers keep the server's own digits.
  if (is_literal_type(type) || is_integer_type(type) || type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE) {
    // Server text that is not valid UTF-8 goes to server_text instead of becoming a literal.
    if (vesk_base::utf8::valid(text)) return CellValue::literal(std::string(text));
  }
  return CellValue::server_text(text);
}

}  // namespace db_client
