// The way in to every engine: opens the connection a profile describes, choosing the engine by
// the profile (the built-in sample whatever its engine). Called on the worker thread, and by the
// command-line companion; blocks until the server answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace db_client {

Expected<std::unique_ptr<EngineConnection>> connect(const ConnectionProfile& profile, const std::string& password);

}  // namespace db_client
