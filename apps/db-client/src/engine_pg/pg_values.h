// PostgreSQL result values as cells: which columns are read in the binary format, and one value
// of either format turned into a CellValue. Pure functions over one value's bytes; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cell.h"

namespace db_client::pg {

// How the values of one result column become cells. A kind with a binary decoder below is read in
// the binary format; every other kind only in the server's text form, which is exactly what psql
// prints (the session's DateStyle, IntervalStyle, TimeZone and extra_float_digits included).
// Since a result is either all binary or all text, each binary kind also reads its text form, to
// the same cell.
enum class ColumnKind { Bool, Bytea, Int2, Int4, Int8, Float4, Float8, Text, Numeric, Json, Jsonb, Uuid, ServerText };

struct ColumnDecoder {
  ColumnKind kind = ColumnKind::ServerText;
  // ServerText only: the text of a number, date, time or interval (see CellValue::literal).
  bool literal = false;
  std::string type_name;  // named in the marked text of a value that cannot be read
};

// The decoder of a built-in type that needs no catalogue lookup, or nothing.
std::optional<ColumnDecoder> builtin_decoder(std::uint32_t type_oid);
// The decoder of any other type, from its pg_type name and category (typcategory).
ColumnDecoder catalogue_decoder(std::string type_name, char category);
// True when every column has a binary decoder, so the result may be asked for in binary.
bool decodes_in_binary(const ColumnDecoder& decoder);
// One non-NULL value in the result's format (binary or text). Never fails: a value that cannot
// be read is shown as "<type: what was wrong>", and the rest of the result stands.
CellValue decode_cell(const ColumnDecoder& decoder, std::string_view raw, bool binary);

}  // namespace db_client::pg
