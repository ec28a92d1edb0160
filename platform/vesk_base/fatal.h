// The one way the program ends on purpose: a broken invariant or a resource it cannot run
// without (the worker thread). Any module and any thread may call it; it never returns.
#pragma once

#include <string_view>

namespace vesk_base {

// Prints the message (and, when given, the system's error text after ": ") on standard error,
// then aborts.
[[noreturn]] void fatal(std::string_view message, std::string_view system_error = {});

}  // namespace vesk_base
