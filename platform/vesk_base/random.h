// Random bytes from the system's source, for identifiers (connection and query ids, document
// actors). Any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vesk_base {

// Fills `out` from getrandom, falling back to std::random_device on kernels without it.
void fill_random(std::span<std::uint8_t> out);

}  // namespace vesk_base
