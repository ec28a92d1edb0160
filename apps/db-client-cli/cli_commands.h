// Commands of the companion beyond query, browse and catalog, each in its own file.
#pragma once

#include <string>
#include <vector>

namespace db_client::cli {

struct ExtraCommand {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<ExtraCommand>& extra_commands();

}  // namespace db_client::cli
