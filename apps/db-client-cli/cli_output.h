// How the companion reports: results on standard output exactly as given, failures of a command
// as "error: …" on standard error with exit code 1 (bad arguments, exit 2, are the command
// table's `usage_error`). Functions only; the main thread.
#pragma once

#include <string>
#include <string_view>

namespace db_client::cli {

// Prints "error: MESSAGE" on standard error; returns the exit code 1.
int fail(const std::string& message);

// Writes the bytes as they are: results may hold NUL bytes and need no trailing newline.
void write_stdout(std::string_view text);

}  // namespace db_client::cli
