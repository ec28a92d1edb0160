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

// Whether a failed connect's text says the server refused the login itself (no password given,
// or a wrong one), which another password may cure; unreachable servers, missing databases and
// the like are not. Recognises the client libraries' and the servers' own English texts:
// PostgreSQL's "password authentication failed" and "no password supplied", MySQL's "Access
// denied for user ... (using password: ...)" (error 1045). Pure; any thread.
bool is_authentication_failure(EngineKind engine, std::string_view error);

}  // namespace db_client
