// The first characters of a cell's display text, built without the rest: what a view that draws
// a few characters of a value of up to a mebibyte needs. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "engine/cell.h"

namespace db_client {

// The display text's longest prefix of at most `max_bytes` that ends on a character boundary.
std::string display_prefix(const CellValue& cell, std::size_t max_bytes);

}  // namespace db_client
