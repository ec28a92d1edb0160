// Turns one value of a MySQL text-protocol row into a CellValue, by the type, character set and
// flags the server reports for its column. Pure function; any thread.
#pragma once

#include <mysql.h>

#include <string_view>

#include "engine/cell.h"

namespace db_client {

// The character set number of binary strings (BINARY, VARBINARY, BLOB, and numbers' own).
inline constexpr unsigned int kBinaryCharset = 63;

// What the conversion reads of a column (the MYSQL_FIELD's type, charsetnr, flags and length).
struct MysqlColumn {
  enum_field_types type = MYSQL_TYPE_VAR_STRING;
  unsigned int charset = 0;
  unsigned int flags = 0;
  unsigned long length = 0;  // display width; bits for BIT
  static MysqlColumn of(const MYSQL_FIELD& field) { return {field.type, field.charsetnr, field.flags, field.length}; }
};

// `bytes` is null for SQL NULL. Binary strings and geometry (the server's internal form) become
// Bytes; BIT is shown as b'…' with the column's width in bits; integer types become Int when the
// text is a signed 64-bit number, except ZEROFILL columns and YEAR, which keep the server's
// padded text ("00042", "0000"); FLOAT becomes a single-precision and DOUBLE a double Float when
// they parse; DECIMAL, dates and times keep the server's text as literals; every other value is
// text, with bytes that are not UTF-8 shown as escapes.
CellValue mysql_cell(const MysqlColumn& column, const char* bytes, unsigned long length);

}  // namespace db_client
