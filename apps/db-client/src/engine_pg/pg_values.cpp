/*
 * Chooses a decoder for each result column and turns each raw field into a CellValue.
 * builtin_decoder maps built-in type OIDs to a ColumnKind and a name, and catalogue_decoder covers
 * other types by their catalogue category. decodes_in_binary tells which decoders read the binary
 * format: every kind except ServerText. decode_cell sends a value to binary_cell or text_form_cell
 * by the format it arrived in. A value that cannot be read becomes a <type: problem> text in its
 * own cell.
 */
#include "engine_pg/pg_values.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <expected>

#include "engine_pg/pg_decode.h"
#include "vesk_base/utf8.h"

namespace db_client::pg {
namespace {

// Callers check the length first; every field is big-endian.
std::uint64_t read_be(std::string_view raw, std::size_t n) {
  // Reads the first n bytes as one big-endian unsigned number; callers cast it to the signed
  // width, so FF FE as int16 gives -2.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(raw[i]);
  return v;
}

}  // namespace

std::optional<ColumnDecoder> builtin_decoder(std::uint32_t type_oid) {
  // literal defaults to false; only the date and time entries below set it.
  auto make = [](ColumnKind kind, const char* name, bool literal = false) {
    return ColumnDecoder{kind, literal, name};
  };
  switch (type_oid) {
    case oid::kBool: return make(ColumnKind::Bool, "bool");
    case oid::kBytea: return make(ColumnKind::Bytea, "bytea");
    case oid::kInt2: return make(ColumnKind::Int2, "int2");
    case oid::kInt4: return make(ColumnKind::Int4, "int4");
    case oid::kInt8: return make(ColumnKind::Int8, "int8");
    case oid::kFloat4: return make(ColumnKind::Float4, "float4");
    case oid::kFloat8: return make(ColumnKind::Float8, "float8");
    case oid::kText: return make(ColumnKind::Text, "text");
    case oid::kName: return make(ColumnKind::Text, "name");
    case oid::kBpchar: return make(ColumnKind::Text, "bpchar");
    case oid::kVarchar: return make(ColumnKind::Text, "varchar");
    case oid::kNumeric: return make(ColumnKind::Numeric, "numeric");
    case oid::kJson: return make(ColumnKind::Json, "json");
    case oid::kJsonb: return make(ColumnKind::Jsonb, "jsonb");
    case oid::kUuid: return make(ColumnKind::Uuid, "uuid");
    // Dates and times are the server's text: infinity, BC years and the session's time zone and
    // DateStyle are then exactly as psql shows them.
    case oid::kDate: return make(ColumnKind::ServerText, "date", true);
    case oid::kTime: return make(ColumnKind::ServerText, "time", true);
    case oid::kTimestamp: return make(ColumnKind::ServerText, "timestamp", true);
    case oid::kTimestamptz: return make(ColumnKind::ServerText, "timestamptz", true);
    default: return std::nullopt;
  }
}

ColumnDecoder catalogue_decoder(std::string type_name, char category) {
  // Date/time, timespan and numeric categories (interval, timetz, money, oid, user numbers) are
  // values, never formulas; arrays, composites, enums, network and bit types are plain text.
  const bool literal = category == 'D' || category == 'T' || category == 'N';
  // Every catalogue type is read in the server's text form; the category only decides literal.
  return ColumnDecoder{ColumnKind::ServerText, literal, std::move(type_name)};
}

// Only ServerText decoders, which means every catalogue type plus dates and times, read the text
// form.
bool decodes_in_binary(const ColumnDecoder& decoder) { return decoder.kind != ColumnKind::ServerText; }

namespace {

// Shows the problem in place of the value, e.g. <uuid: unexpected value length 15>.
CellValue unreadable(const ColumnDecoder& decoder, std::string_view problem) {
  return CellValue::text("<" + decoder.type_name + ": " + std::string(problem) + ">");
}

template <typename N>
std::optional<N> parse_number(std::string_view text) {
  N value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty input, trailing characters and values out of range for N.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The server writes float infinities as Infinity and -Infinity, which from_chars reads too.
template <typename F>
std::optional<F> parse_float_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') return std::nullopt;
  return parse_number<F>(text);
}

// Returns -1 for any character that is not a hex digit in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a value the server sent as text; any case not recognised falls through to the server's
// text unchanged.
CellValue text_form_cell(const ColumnDecoder& decoder, std::string_view raw) {
  switch (decoder.kind) {
    case ColumnKind::Bool:
      if (raw == "t") return CellValue::text("true");
      if (raw == "f") return CellValue::text("false");
      break;
    case ColumnKind::Int2:
    case ColumnKind::Int4:
    case ColumnKind::Int8:
      // All three integer widths parse into int64, which holds any int2, int4 or int8 text.
      if (auto v = parse_number<std::int64_t>(raw)) return CellValue::integer(*v);
      break;
    case ColumnKind::Float4:
      if (auto v = parse_float_text<float>(raw)) return CellValue::real4(*v);
      break;
    case ColumnKind::Float8:
      if (auto v = parse_float_text<double>(raw)) return CellValue::real(*v);
      break;
    // Numeric text keeps the server's digits and is shown literally.
    case ColumnKind::Numeric: return CellValue::literal(std::string(raw));
    case ColumnKind::Bytea: {
      // The hex output form; the older escape form (bytea_output = escape) stays the server's text.
      if (raw.size() < 2 || raw[0] != '\\' || raw[1] != 'x' || raw.size() % 2 != 0) break;
      std::string bytes;
      bytes.resize(std::min((raw.size() - 2) / 2, kCellValueLimit));
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hex_value(raw[2 + 2 * i]);
        const int lo = hex_value(raw[3 + 2 * i]);
        // A bad digit anywhere in the decoded part returns the whole text unchanged.
        if (hi < 0 || lo < 0) return CellValue::server_text(raw);
        bytes[i] = static_cast<char>(hi << 4 | lo);
      }
      // Only the kept part is decoded; the cell still knows the whole value's size.
      return CellValue::bytes_cut(std::move(bytes), (raw.size() - 2) / 2);
    }
    case ColumnKind::Text:
    case ColumnKind::Json:
    case ColumnKind::Jsonb:
    case ColumnKind::Uuid: break;
    case ColumnKind::ServerText:
      // Literal text becomes a literal cell only when it is valid UTF-8.
      if (decoder.literal && vesk_base::utf8::valid(raw)) return CellValue::literal(std::string(raw));
      break;
  }
  return CellValue::server_text(raw);
}

// Checks the exact length of each fixed-width type before reading it. Numeric and uuid go through
// the pg_decode texts, and text-like values are passed on as the server's bytes.
CellValue binary_cell(const ColumnDecoder& decoder, std::string_view raw) {
  auto length_error = [&] { return unreadable(decoder, "unexpected value length " + std::to_string(raw.size())); };
  auto from = [&](std::expected<std::string, std::string> decoded, bool literal) {
    if (!decoded) return unreadable(decoder, decoded.error());
    return literal ? CellValue::literal(std::move(*decoded)) : CellValue::text(std::move(*decoded));
  };
  switch (decoder.kind) {
    case ColumnKind::Bool:
      if (raw.size() != 1) return length_error();
      // Any nonzero byte reads as true.
      return CellValue::text(raw[0] ? "true" : "false");
    case ColumnKind::Bytea: return CellValue::bytes(raw);
    case ColumnKind::Int2:
      if (raw.size() != 2) return length_error();
      return CellValue::integer(static_cast<std::int16_t>(read_be(raw, 2)));
    case ColumnKind::Int4:
      if (raw.size() != 4) return length_error();
      return CellValue::integer(static_cast<std::int32_t>(read_be(raw, 4)));
    case ColumnKind::Int8:
      if (raw.size() != 8) return length_error();
      return CellValue::integer(static_cast<std::int64_t>(read_be(raw, 8)));
    case ColumnKind::Float4: {
      if (raw.size() != 4) return length_error();
      const auto bits = static_cast<std::uint32_t>(read_be(raw, 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return CellValue::real4(f);
    }
    case ColumnKind::Float8: {
      if (raw.size() != 8) return length_error();
      const std::uint64_t bits = read_be(raw, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return CellValue::real(d);
    }
    case ColumnKind::Text: return CellValue::server_text(raw);
    case ColumnKind::Numeric: return from(PgNumeric::decode(raw), true);
    // json is sent as the text it was given, so numbers such as 1e400 keep their digits.
    case ColumnKind::Json: return CellValue::server_text(raw);
    case ColumnKind::Jsonb:
      if (raw.empty() || raw[0] != 1) return unreadable(decoder, "unsupported jsonb format version");
      // Drops the version byte; the rest is the jsonb text.
      return CellValue::server_text(raw.substr(1));
    case ColumnKind::Uuid: return from(uuid_text(raw), false);
    // ServerText decoders have no binary form, so a binary value reaching one is reported in its
    // cell.
    case ColumnKind::ServerText: return unreadable(decoder, "no binary decoder");
  }
  return unreadable(decoder, "unknown column kind");
}

}  // namespace

// binary says which wire format raw is in; the same decoder reads either format.
CellValue decode_cell(const ColumnDecoder& decoder, std::string_view raw, bool binary) {
  return binary ? binary_cell(decoder, raw) : text_form_cell(decoder, raw);
}

}  // namespace db_client::pg
