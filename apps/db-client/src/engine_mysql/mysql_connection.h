// The MySQL engine's connect: a blocking Connector/C connection, always over TCP, owned by the
// worker thread from then on.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace db_client {

Expected<std::unique_ptr<EngineConnection>> connect_mysql(const ConnectionProfile& profile,
                                                          const std::string& password);

}  // namespace db_client
