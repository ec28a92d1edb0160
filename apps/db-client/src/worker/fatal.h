// The one way this program ends on purpose: a broken invariant or a resource the program cannot
// run without (the worker thread). Any module and any thread may call it; it never returns.
#pragma once

#include <string_view>

namespace db_client {

// Prints the message (and, when given, the system's error text after it) to standard error,
// then aborts.
[[noreturn]] void fatal_invariant(std::string_view message, std::string_view system_error = {});

}  // namespace db_client
