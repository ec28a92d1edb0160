// The end of the program for a broken invariant of the document and action code (an action that
// cannot be encoded, editor objects the document refuses to create). Any thread; never returns.
// Kept apart from the worker's helper so that this library and the fuzz targets stand alone.
#pragma once

#include <string_view>

namespace db_client {

// Prints the message on standard error and aborts.
[[noreturn]] void invariant_failed(std::string_view message);

}  // namespace db_client
