#include "cli_commands.h"

namespace db_client::cli {

int command_workspace(const std::vector<std::string>& args);
int command_check(const std::vector<std::string>& args);

const std::vector<ExtraCommand>& extra_commands() {
  static const std::vector<ExtraCommand> commands = {
      {"workspace", command_workspace},
      {"check", command_check},
  };
  return commands;
}

}  // namespace db_client::cli
