/*
 * Implements the two reporting helpers: an "error:" line giving exit code 1, and raw byte output.
 */
#include "cli_output.h"

#include <cstdio>

#include <fmt/format.h>

namespace db_client::cli {

int fail(const std::string& message) {
  std::fputs(fmt::format("error: {}\n", message).c_str(), stderr);
  return 1;
}

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace db_client::cli
