// Turns one value of a MySQL text-protocol row into a CellValue, by the type the server reports
// for its column. Pure function; any thread.
#pragma once

#include <mysql.h>

#include <string_view>

#include "engine/cell.h"

namespace db_client {

// `bytes` is null for SQL NULL. Invalid UTF-8 becomes Bytes; integer types become Int when the
// text is a signed 64-bit number; FLOAT and DOUBLE become Float when they parse; everything else
// (and a number that does not fit) is Text, cut to the text cell limit.
CellValue mysql_cell(enum_field_types type, const char* bytes, unsigned long length);

}  // namespace db_client
