/*
 * Turns the binary wire bytes of single PostgreSQL values into display text. Big-endian readers
 * pull fixed-width fields, and small appenders write digits and zero padding. The date, time and
 * timestamp texts share one days-and-microseconds conversion from the server's 2000-01-01 epoch.
 * PgArray::decode checks a one-dimensional array header, maps the element OID to an ElementKind
 * and hands each element to decode_element, which reuses the scalar decoders. PgNumeric::decode
 * expands base-10000 digit groups, and json_text rewrites json or jsonb through an nlohmann SAX
 * writer. Each function returns either the text or a message naming what was wrong with the bytes,
 * and nothing is kept between calls.
 */
#include "engine_pg/pg_decode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "vesk_base/json.h"
#include "vesk_base/utf8.h"

namespace db_client::pg {
namespace {

// Callers check the length first; every field is big-endian.
std::uint16_t read_u16(std::string_view raw, std::size_t at) {
  // Each byte is widened through unsigned char first, so a byte of 0x80 or more does not
  // sign-extend into the high bits.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(raw[at]) << 8) | static_cast<unsigned char>(raw[at + 1]));
}
// The signed readers reinterpret the unsigned value, so the bytes FF FF give -1.
std::int16_t read_i16(std::string_view raw, std::size_t at) { return static_cast<std::int16_t>(read_u16(raw, at)); }
std::uint32_t read_u32(std::string_view raw, std::size_t at) {
  std::uint32_t v = 0;
  // Shifts in one byte at a time, most significant first: the bytes 00 00 01 02 give 258.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(raw[at + i]);
  return v;
}
std::int32_t read_i32(std::string_view raw, std::size_t at) { return static_cast<std::int32_t>(read_u32(raw, at)); }
std::uint64_t read_u64(std::string_view raw, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(raw[at + i]);
  return v;
}
std::int64_t read_i64(std::string_view raw, std::size_t at) { return static_cast<std::int64_t>(read_u64(raw, at)); }

// Writes the value in decimal with std::to_chars; 32 bytes hold any 64-bit integer with its sign.
template <typename T>
void append_number(std::string& out, T value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Pads with leading zeros up to width but never cuts a longer number: 7 with width 4 gives 0007,
// and 12345 stays 12345.
void append_padded(std::string& out, std::uint64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const int digits = static_cast<int>(end - buf);
  if (digits < width) out.append(static_cast<std::size_t>(width - digits), '0');
  out.append(buf, static_cast<std::size_t>(digits));
}

// Days since 1970-01-01 to the proleptic Gregorian calendar (astronomical years: 1 BC is 0).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Moves the origin to 0000-03-01 so that the leap day ends each year, then splits the count into
// 400-year eras of 146097 days. It finds the year of the era, the day of the year and a
// March-based month. For z = 0, z becomes 719468, giving era 4, day of era 135080, year of era
// 369, day of year 306 and month index 10. That is January 1 of year 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  // Floors the division for negative counts, so dates before 0000-03-01 fall into era -1 and
  // below.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began before them, hence the +1.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The server counts days and microseconds from 2000-01-01.
constexpr std::int64_t kPgEpochDays = 10957;
constexpr std::int64_t kMicrosPerDay = 86400000000LL;

// Years below 0 take a leading minus and years above 9999 a leading plus, and every year has at
// least four digits. Day 0 maps through civil_from_days(10957) to 2000-01-01, and year 0 prints as
// 0000.
void append_date(std::string& out, std::int64_t days_since_pg_epoch) {
  const CivilDate d = civil_from_days(days_since_pg_epoch + kPgEpochDays);
  if (d.year < 0) {
    out += '-';
    append_padded(out, static_cast<std::uint64_t>(-d.year), 4);
  } else if (d.year > 9999) {
    out += '+';
    append_padded(out, static_cast<std::uint64_t>(d.year), 4);
  } else {
    append_padded(out, static_cast<std::uint64_t>(d.year), 4);
  }
  out += '-';
  append_padded(out, d.month, 2);
  out += '-';
  append_padded(out, d.day, 2);
}

// Omits the fraction when it is zero. The fraction is shown as milliseconds when its last three
// digits are zero, otherwise as microseconds. For example, 45296500000 gives 12:34:56.500 and
// 45296000001 gives 12:34:56.000001. Hours come from a plain division, so a full day prints as
// 24:00:00.
void append_time(std::string& out, std::int64_t micros_of_day) {
  const std::int64_t seconds = micros_of_day / 1000000;
  const std::int64_t fraction = micros_of_day % 1000000;
  append_padded(out, static_cast<std::uint64_t>(seconds / 3600), 2);
  out += ':';
  append_padded(out, static_cast<std::uint64_t>(seconds / 60 % 60), 2);
  out += ':';
  append_padded(out, static_cast<std::uint64_t>(seconds % 60), 2);
  if (fraction == 0) return;
  out += '.';
  if (fraction % 1000 == 0) {
    append_padded(out, static_cast<std::uint64_t>(fraction / 1000), 3);
  } else {
    append_padded(out, static_cast<std::uint64_t>(fraction), 6);
  }
}

// Reads eight bytes of signed microseconds from 2000-01-01 00:00; the two int64 extremes are the
// server's infinity markers. Division truncates toward zero, so a negative remainder is moved into
// the previous day: -1 gives days -1 and rest 86399999999, which is 1999-12-31 23:59:59.999999.
std::expected<std::string, std::string> timestamp_common(std::string_view raw, bool utc) {
  const char* kind = utc ? "timestamptz" : "timestamp";
  if (raw.size() != 8) return std::unexpected(std::string("invalid PostgreSQL ") + kind + " value length");
  const std::int64_t micros = read_i64(raw, 0);
  if (micros == std::numeric_limits<std::int64_t>::max() || micros == std::numeric_limits<std::int64_t>::min()) {
    return std::unexpected(std::string("cannot display an infinite PostgreSQL ") + kind);
  }
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  std::string out;
  append_date(out, days);
  // timestamptz values are UTC instants and take the RFC 3339 form with T and a +00:00 offset;
  // plain timestamps keep a space.
  out += utc ? 'T' : ' ';
  append_time(out, rest);
  if (utc) out += "+00:00";
  return out;
}

// Appends as much of `text` as fits under the array text limit, whole characters only; once
// something does not fit, nothing more is appended.
void append_limited(std::string& out, std::string_view text, bool& truncated) {
  if (truncated) return;
  // If the whole piece fits, it is appended as it is and the flag stays clear.
  if (out.size() + text.size() <= kArrayTextLimit) {
    out += text;
    return;
  }
  const std::size_t room = kArrayTextLimit - out.size();
  std::size_t take = 0;
  while (take < text.size()) {
    // Steps by the UTF-8 sequence length of each lead byte, using at least 1 so that a stray
    // continuation byte still advances. It stops before the first character that would pass room.
    const std::size_t len = std::max<std::size_t>(vesk_base::utf8::sequence_length(static_cast<unsigned char>(text[take])), 1);
    if (take + len > room) break;
    take += len;
  }
  out.append(text.substr(0, take));
  // Once set, the flag makes every later call return at once, and PgArray::decode closes the text
  // with the truncation marker.
  truncated = true;
}

// Writes JSON events back out compactly, in the order received.
class CompactJsonWriter : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The compact JSON text built so far.
  std::string out;
  // Holds the parser's message when parse_error ends the parse; json_text also fills it from a
  // thrown exception.
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override { return scalar(v ? "true" : "false"); }
  // Integers are printed from their parsed value, while floats keep their source text.
  bool number_integer(number_integer_t v) override {
    separate();
    append_number(out, v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    separate();
    append_number(out, v);
    return true;
  }
  // The number's own text keeps every digit that a jsonb numeric carries.
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& v) override { return scalar(vesk_base::json::string_literal(v)); }
  // Returning false ends the parse, which json_text then reports as a failure.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open('{'); }
  // Writes its own separator and sets after_key_, so the value that follows the colon adds no
  // comma.
  bool key(string_t& v) override {
    separate();
    out += vesk_base::json::string_literal(v);
    out += ':';
    after_key_ = true;
    return true;
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  // Keeps the message for json_text and returns false to end the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // first_ holds one flag per open container, true until that container's first member is written;
  // each later member is preceded by a comma. Top-level values add nothing because the stack is
  // empty. For {"a":1,"b":[2,3]}, key a gets no comma, 1 follows the colon, key b gets a comma,
  // and inside the array only 3 gets one.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out += ',';
      first_.back() = false;
    }
  }
  bool scalar(std::string_view text) {
    separate();
    out += text;
    return true;
  }
  bool open(char c) {
    separate();
    out += c;
    first_.push_back(true);
    return true;
  }
  // Writes no separator before a closing bracket; popping the flag returns to the enclosing
  // container, whose own flag is already false.
  bool close(char c) {
    out += c;
    if (!first_.empty()) first_.pop_back();
    return true;
  }

  std::vector<bool> first_;
  // Set between a key and its value.
  bool after_key_ = false;
};

// The element types the array decoder can show; Unsupported turns the whole array into a
// placeholder text.
enum class ElementKind { Bool, Int2, Int4, Int8, Float4, Float8, Text, Date, Time, Timestamp, Timestamptz, Uuid,
                         Numeric, Json, Jsonb, Unsupported };

// Text, name, bpchar and varchar elements are all read as UTF-8 text.
ElementKind element_kind(std::uint32_t element_oid) {
  switch (element_oid) {
    case oid::kBool: return ElementKind::Bool;
    case oid::kInt2: return ElementKind::Int2;
    case oid::kInt4: return ElementKind::Int4;
    case oid::kInt8: return ElementKind::Int8;
    case oid::kFloat4: return ElementKind::Float4;
    case oid::kFloat8: return ElementKind::Float8;
    case oid::kText:
    case oid::kName:
    case oid::kBpchar:
    case oid::kVarchar: return ElementKind::Text;
    case oid::kDate: return ElementKind::Date;
    case oid::kTime: return ElementKind::Time;
    case oid::kTimestamp: return ElementKind::Timestamp;
    case oid::kTimestamptz: return ElementKind::Timestamptz;
    case oid::kUuid: return ElementKind::Uuid;
    case oid::kNumeric: return ElementKind::Numeric;
    case oid::kJson: return ElementKind::Json;
    case oid::kJsonb: return ElementKind::Jsonb;
    default: return ElementKind::Unsupported;
  }
}

// Wraps a successful result as a JSON string literal, so dates, times and UUIDs appear quoted in
// the array text; an error passes through unchanged.
std::expected<std::string, std::string> quoted(std::expected<std::string, std::string> decoded) {
  if (decoded) *decoded = vesk_base::json::string_literal(*decoded);
  return decoded;
}

// Checks each element for the exact width of its type, then writes it in JSON-like form. Numbers
// and booleans are bare, text and temporal values are string literals, numeric shows its digits,
// and json elements are compact JSON.
std::expected<std::string, std::string> decode_element(ElementKind kind, const PgArrayType& type, std::string_view v) {
  auto length_error = [&] { return std::unexpected("invalid " + type.element_name + " array element length"); };
  std::string out;
  switch (kind) {
    case ElementKind::Bool:
      // Only the bytes 0 and 1 are accepted in an array element, whereas binary_cell treats any
      // nonzero byte as true.
      if (v.size() != 1 || (v[0] != 0 && v[0] != 1)) return std::unexpected("invalid PostgreSQL bool array element");
      return v[0] ? "true" : "false";
    case ElementKind::Int2:
      if (v.size() != 2) return length_error();
      append_number(out, read_i16(v, 0));
      return out;
    case ElementKind::Int4:
      if (v.size() != 4) return length_error();
      append_number(out, read_i32(v, 0));
      return out;
    case ElementKind::Int8:
      if (v.size() != 8) return length_error();
      append_number(out, read_i64(v, 0));
      return out;
    case ElementKind::Float4: {
      if (v.size() != 4) return length_error();
      const std::uint32_t bits = read_u32(v, 0);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return float4_element_text(f);
    }
    case ElementKind::Float8: {
      if (v.size() != 8) return length_error();
      const std::uint64_t bits = read_u64(v, 0);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return float8_element_text(d);
    }
    case ElementKind::Text:
      // Text elements are checked as UTF-8 before quoting.
      if (!vesk_base::utf8::valid(v)) return std::unexpected("invalid UTF-8 in PostgreSQL " + type.element_name + " array element");
      return vesk_base::json::string_literal(v);
    case ElementKind::Date: return quoted(date_text(v));
    case ElementKind::Time: return quoted(time_text(v));
    case ElementKind::Timestamp: return quoted(timestamp_text(v));
    case ElementKind::Timestamptz: return quoted(timestamptz_text(v));
    case ElementKind::Uuid: return quoted(uuid_text(v));
    case ElementKind::Numeric: return PgNumeric::decode(v);
    case ElementKind::Json: return json_text(v, false);
    case ElementKind::Jsonb: return json_text(v, true);
    case ElementKind::Unsupported: break;
  }
  return std::unexpected("unsupported PostgreSQL array element");
}

}  // namespace

std::string array_display_name(std::string_view type_name) {
  if (!type_name.empty() && type_name.front() == '_') return std::string(type_name.substr(1)) + "[]";
  return std::string(type_name);
}

// The header holds ndim, a null flag and the element OID, then a length and a lower bound for each
// dimension. That is why the count is read at byte 12 and the elements of a one-dimensional array
// start at byte 20. The checks run in order: header size, declared type, element OID against that
// type, empty array, then shape and size limits. The shape and size limits give a placeholder text
// rather than an error.
std::expected<std::string, std::string> PgArray::decode(const PgArrayType* type, std::string_view raw) {
  if (raw.size() < 4) return std::unexpected("truncated PostgreSQL array header");
  const std::int32_t ndim = read_i32(raw, 0);
  if (ndim < 0) return std::unexpected("invalid PostgreSQL array dimensions");
  // Compares in 64 bits, so a large ndim cannot overflow: 12 bytes of fixed header plus 8 per
  // dimension.
  if (static_cast<std::uint64_t>(raw.size()) < 12 + 8 * static_cast<std::uint64_t>(ndim)) {
    return std::unexpected("truncated PostgreSQL array header");
  }
  if (type == nullptr) return std::unexpected("expected PostgreSQL array type");
  const std::int32_t element_oid = read_i32(raw, 8);
  if (element_oid < 0) return std::unexpected("invalid PostgreSQL array element OID");
  if (static_cast<std::uint32_t>(element_oid) != type->element_oid) {
    return std::unexpected("PostgreSQL array element OID does not match its declared type");
  }
  // An empty array has no dimension entries, so its bytes must be exactly the 12-byte header.
  if (ndim == 0) {
    if (raw.size() == 12) return "[]";
    return std::unexpected("invalid PostgreSQL empty array length");
  }
  const std::string display_name = array_display_name(type->name);
  // Multi-dimensional arrays, too many elements and unsupported element types are not errors: the
  // cell shows a note such as <int4[]: 2-dimensional array unsupported>.
  if (ndim > 1) {
    return "<" + display_name + ": " + std::to_string(ndim) + "-dimensional array unsupported>";
  }
  const std::int32_t count = read_i32(raw, 12);
  if (count < 0) return std::unexpected("negative PostgreSQL array length");
  if (count > kArrayElementDisplayLimit) {
    return "<" + display_name + ": " + std::to_string(count) + " elements exceeds display limit of " +
                            std::to_string(kArrayElementDisplayLimit) + ">";
  }
  const ElementKind kind = element_kind(type->element_oid);
  if (kind == ElementKind::Unsupported) {
    return "<" + display_name + ": unsupported array element type " + type->element_name + ">";
  }

  std::string out = "[";
  bool truncated = false;
  std::size_t pos = 20;
  for (std::int32_t i = 0; i < count; ++i) {
    // The header check guarantees at least 20 bytes, and each element's end is checked, so pos
    // never passes raw.size() and the subtraction cannot wrap.
    if (raw.size() - pos < 4) return std::unexpected("truncated PostgreSQL array element length");
    const std::int32_t length = read_i32(raw, pos);
    pos += 4;
    std::string element;
    // A length of -1 marks a NULL element, which carries no bytes.
    if (length == -1) {
      element = "NULL";
    } else {
      if (length < -1) return std::unexpected("negative PostgreSQL array element length");
      const std::size_t len = static_cast<std::size_t>(length);
      // Guards the sum pos + len before the truncation test relies on it.
      if (pos > std::numeric_limits<std::size_t>::max() - len) {
        return std::unexpected("PostgreSQL array element length overflow");
      }
      if (pos + len > raw.size()) return std::unexpected("truncated PostgreSQL array element");
      auto decoded = decode_element(kind, *type, raw.substr(pos, len));
      if (!decoded) return decoded;
      element = std::move(*decoded);
      pos += len;
    }
    // The cut can fall inside an element. Decoding continues to the last element after a cut, so
    // malformed later bytes are still reported as errors.
    if (i > 0) append_limited(out, ", ", truncated);
    append_limited(out, element, truncated);
  }
  // Every byte must be used; bytes left after the last element are an error.
  if (pos != raw.size()) return std::unexpected("invalid trailing PostgreSQL array bytes");
  out += truncated ? "]… [truncated]" : "]";
  return out;
}

// A numeric holds ndigits base-10000 groups, a weight giving the power of 10000 of the first
// group, a sign word and a display scale. For groups {12, 3456, 7800} with weight 1 and dscale 3,
// the integer part is 12 then 3456, giving 123456. The fraction 7800 is cut to 780, so the result
// is 123456.780.
std::expected<std::string, std::string> PgNumeric::decode(std::string_view raw) {
  if (raw.size() < 8) return std::unexpected("invalid PostgreSQL numeric");
  const std::int16_t ndigits = read_i16(raw, 0);
  if (ndigits < 0) return std::unexpected("negative numeric digit count");
  // The length must be exactly the 8-byte header plus two bytes per group.
  if (raw.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) return std::unexpected("invalid PostgreSQL numeric length");
  const std::uint16_t sign = read_u16(raw, 4);
  // Special values are recognised from the sign word alone; 0x0000 means positive and 0x4000
  // negative.
  switch (sign) {
    case 0xC000: return "NaN";
    case 0xD000: return "Infinity";
    case 0xF000: return "-Infinity";
    case 0x0000:
    case 0x4000: break;
    default: return std::unexpected("invalid PostgreSQL numeric sign");
  }
  // The weight is signed and dscale unsigned; both are widened to 64 bits for the position
  // arithmetic below.
  const std::int64_t weight = read_i16(raw, 2);
  const std::int64_t dscale = read_u16(raw, 6);
  std::vector<std::uint16_t> groups(static_cast<std::size_t>(ndigits));
  bool all_zero = true;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i] = read_u16(raw, 8 + 2 * i);
    if (groups[i] >= 10000) return std::unexpected("invalid PostgreSQL numeric digit");
    if (groups[i] != 0) all_zero = false;
  }
  // Zero, including a value with no groups, prints 0 followed by dscale zeros and no sign.
  if (all_zero) {
    if (dscale == 0) return "0";
    return "0." + std::string(static_cast<std::size_t>(dscale), '0');
  }
  // Groups outside the stored range read as zero. This supplies the trailing zero groups of the
  // integer part and the leading zero groups of the fraction.
  auto group_at = [&](std::int64_t position) -> std::uint16_t {
    if (position < 0 || position >= static_cast<std::int64_t>(groups.size())) return 0;
    return groups[static_cast<std::size_t>(position)];
  };
  std::string out;
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(weight, 0) * 4 + dscale + 8));
  if (sign == 0x4000) out += '-';
  // With a negative weight every stored group lies after the point: weight -1, group {5} and
  // dscale 4 give 0.0005. The first integer group is unpadded and later groups are padded to four
  // digits.
  if (weight < 0) {
    out += '0';
  } else {
    append_number(out, group_at(0));
    for (std::int64_t p = 1; p <= weight; ++p) append_padded(out, group_at(p), 4);
  }
  if (dscale > 0) {
    out += '.';
    const std::size_t fraction_start = out.size();
    // Appends whole four-digit groups until at least dscale digits are present; the resize then
    // drops the excess.
    for (std::int64_t k = 1; static_cast<std::int64_t>(out.size() - fraction_start) < dscale; ++k) {
      append_padded(out, group_at(weight + k), 4);
    }
    out.resize(fraction_start + static_cast<std::size_t>(dscale));
  }
  return out;
}

// Reads four bytes of signed days from 2000-01-01; the two int32 extremes are the infinity
// markers.
std::expected<std::string, std::string> date_text(std::string_view raw) {
  if (raw.size() != 4) return std::unexpected("invalid PostgreSQL date value length");
  const std::int32_t days = read_i32(raw, 0);
  if (days == std::numeric_limits<std::int32_t>::max() || days == std::numeric_limits<std::int32_t>::min()) {
    return std::unexpected("cannot display an infinite PostgreSQL date");
  }
  std::string out;
  append_date(out, days);
  return out;
}

std::expected<std::string, std::string> time_text(std::string_view raw) {
  if (raw.size() != 8) return std::unexpected("invalid PostgreSQL time value length");
  const std::int64_t micros = read_i64(raw, 0);
  // Accepts 0 through a full day inclusive, so the largest value shows as 24:00:00.
  if (micros < 0 || micros > kMicrosPerDay) return std::unexpected("invalid PostgreSQL time value");
  std::string out;
  append_time(out, micros);
  return out;
}

std::expected<std::string, std::string> timestamp_text(std::string_view raw) { return timestamp_common(raw, false); }
std::expected<std::string, std::string> timestamptz_text(std::string_view raw) { return timestamp_common(raw, true); }

// Writes sixteen bytes in lowercase hex, with dashes before bytes 4, 6, 8 and 10 for the
// 8-4-4-4-12 form.
std::expected<std::string, std::string> uuid_text(std::string_view raw) {
  if (raw.size() != 16) return std::unexpected("invalid PostgreSQL uuid value length");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto byte = static_cast<unsigned char>(raw[i]);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// jsonb starts with a format version byte that must be 1. The rest, like json, is text parsed by
// nlohmann's SAX parser into CompactJsonWriter, so whitespace is dropped while key order and
// repeated keys stay as sent.
std::expected<std::string, std::string> json_text(std::string_view raw, bool jsonb) {
  if (jsonb) {
    if (raw.empty() || raw[0] != 1) return std::unexpected("unsupported PostgreSQL jsonb format version");
    raw.remove_prefix(1);
  }
  CompactJsonWriter writer;
  bool ok = false;
  try {
    // sax_parse returns false when a handler ends the parse; exceptions caught below carry their
    // message into writer.error.
    ok = nlohmann::json::sax_parse(raw.begin(), raw.end(), &writer);
  } catch (const std::exception& ex) {
    writer.error = ex.what();
  }
  if (!ok) {
    return std::unexpected("invalid PostgreSQL json value: " + (writer.error.empty() ? std::string("parse failed") : writer.error));
  }
  return std::move(writer.out);
}

namespace {
// Fixed notation without a precision gives the shortest digits that read back to the same value:
// 0.1f prints as 0.1, and 1e20 as 100000000000000000000.
template <typename F>
std::string float_element_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double needs 309 digits before the point.
  std::array<char, 400> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buf.data(), end);
}
}  // namespace

std::string float8_element_text(double value) { return float_element_text(value); }
std::string float4_element_text(float value) { return float_element_text(value); }


}  // namespace db_client::pg
