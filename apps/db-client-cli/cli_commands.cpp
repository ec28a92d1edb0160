#include "cli_commands.h"

namespace db_client::cli {

const std::vector<ExtraCommand>& extra_commands() {
  static const std::vector<ExtraCommand> commands = {};
  return commands;
}

}  // namespace db_client::cli
