/*
 * Every MySQL connect attempt fails at once, reporting that this build lacks MySQL support.
 */
#include "engine/engine.h"

namespace db_client {

Expected<std::unique_ptr<EngineConnection>> connect_mysql(const ConnectionProfile&, const std::string&) {
  return std::unexpected("MySQL connections are not available in this build");
}

}  // namespace db_client
