#include "actions/invariant.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace db_client {

// Message and newline go out in a single write, flushed before aborting.
void invariant_failed(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace db_client
