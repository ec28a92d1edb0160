/*
 * Builds the message and any system error text into one line and writes it with a single fwrite,
 * then flushes and aborts.
 */
#include "vesk_base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk_base {

void fatal(std::string_view message, std::string_view system_error) {
  std::string line(message);
  if (!system_error.empty()) {
    line += ": ";
    line += system_error;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vesk_base
