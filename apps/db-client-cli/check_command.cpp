// `db-client-cli check [--] SQL`: prints "runs" when the workspace would run the text at once and
// "asks" when it would ask for confirmation first, so migration scripts can be checked ahead of
// time. Exits 0 either way; usage errors exit 2.
#include <cstdio>

#include "cli_commands.h"
#include "session/statement_guard.h"

namespace db_client::cli {

int command_check(const ParsedArgs& args) {
  if (args.positional.size() != 1) return usage_error("check takes exactly one SQL text");
  std::fputs(needs_confirmation(args.positional.front()) ? "asks\n" : "runs\n", stdout);
  return 0;
}

}  // namespace db_client::cli
