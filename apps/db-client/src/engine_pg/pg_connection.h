// The PostgreSQL engine's connect: a blocking libpq connection over TCP (or a socket directory
// when the host starts with "/"), owned by the worker thread from then on.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace db_client {

Expected<std::unique_ptr<EngineConnection>> connect_postgres(const ConnectionProfile& profile,
                                                             const std::string& password);

}  // namespace db_client
