// Display texts of PostgreSQL values received in the binary transfer format: the array and
// numeric decoders and the temporal, JSON and UUID texts. Pure functions over the bytes of one
// value, callable from any thread. Each gives the value's display text or what was wrong with the
// bytes. The engine reads numeric and uuid values with them (engine_pg/pg_values.h, where a value
// that cannot be read marks its own cell only); arrays, dates and times it reads in the server's
// text form. They need nothing but the standard library, nlohmann-json and vesk_base, so the fuzz
// targets (scripts/fuzz-pg) can build them alone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace db_client::pg {

// Built-in type OIDs; they are fixed by the server's catalogue and never change.
namespace oid {
inline constexpr std::uint32_t kBool = 16;
inline constexpr std::uint32_t kBytea = 17;
inline constexpr std::uint32_t kName = 19;
inline constexpr std::uint32_t kInt8 = 20;
inline constexpr std::uint32_t kInt2 = 21;
inline constexpr std::uint32_t kInt4 = 23;
inline constexpr std::uint32_t kText = 25;
inline constexpr std::uint32_t kJson = 114;
inline constexpr std::uint32_t kFloat4 = 700;
inline constexpr std::uint32_t kFloat8 = 701;
inline constexpr std::uint32_t kBpchar = 1042;
inline constexpr std::uint32_t kVarchar = 1043;
inline constexpr std::uint32_t kDate = 1082;
inline constexpr std::uint32_t kTime = 1083;
inline constexpr std::uint32_t kTimestamp = 1114;
inline constexpr std::uint32_t kTimestamptz = 1184;
inline constexpr std::uint32_t kNumeric = 1700;
inline constexpr std::uint32_t kUuid = 2950;
inline constexpr std::uint32_t kJsonb = 3802;
}  // namespace oid

// What the array decoder knows of a column's array type (from pg_type).
struct PgArrayType {
  std::string name;  // the array type's own name, e.g. "_int4"
  std::uint32_t element_oid = 0;
  std::string element_name;  // e.g. "int4"
};

// The longest array text before the closing "]… [truncated]", so that a cut array text is exactly
// as long as the text cell limit allows.
inline constexpr std::size_t kArrayTextLimit = 16368;
inline constexpr std::int64_t kArrayElementDisplayLimit = 100000;

// A one-dimensional array of any element type, shown as "[e1, e2, …]".
struct PgArray {
  // `type` is null when the column's type is not of array kind.
  static std::expected<std::string, std::string> decode(const PgArrayType* type, std::string_view raw);
};

// A numeric value, shown exactly with its display scale.
struct PgNumeric {
  static std::expected<std::string, std::string> decode(std::string_view raw);
};

// "_int4" is shown as "int4[]"; a name without the leading underscore stays as it is.
std::string array_display_name(std::string_view type_name);

std::expected<std::string, std::string> date_text(std::string_view raw);
std::expected<std::string, std::string> time_text(std::string_view raw);
std::expected<std::string, std::string> timestamp_text(std::string_view raw);
std::expected<std::string, std::string> timestamptz_text(std::string_view raw);  // converted to UTC, RFC 3339
std::expected<std::string, std::string> uuid_text(std::string_view raw);
// json is sent as its text, jsonb as a version byte and the text; either is rewritten compactly,
// keeping member order and duplicate members.
std::expected<std::string, std::string> json_text(std::string_view raw, bool jsonb);

// Shortest text that reads back to the same value, in positional notation, without a fraction
// when integral; NaN, inf, -inf.
std::string float8_element_text(double value);
std::string float4_element_text(float value);

}  // namespace db_client::pg
