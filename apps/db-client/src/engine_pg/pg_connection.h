// The PostgreSQL engine's connect: a blocking libpq connection over TCP (or a socket directory
// when the host starts with "/"), owned by the worker thread from then on.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace db_client {

inline constexpr std::string_view kCopyFromStdinRefused =
    "COPY … FROM STDIN is not supported: this client sends no data to the server. Insert the rows with INSERT, "
    "or COPY from a file the server can read";
inline constexpr std::string_view kCopyToStdoutRefused =
    "COPY … TO STDOUT is not supported: its rows would not be shown here. Run the query inside it (SELECT …) to "
    "see them";

Expected<std::unique_ptr<EngineConnection>> connect_postgres(const ConnectionProfile& profile,
                                                             const std::string& password);

// A failed connect's error from libpq's verbose text ("… failed: FATAL:  28P01: password
// authentication failed …" and a LOCATION line): the text in libpq's usual form, without the code
// and the location, and the kind the server's SQLSTATE gives (class 28: authentication), or,
// without one, authentication only when the server wanted a password it was not given. Pure.
EngineError pg_connect_error(std::string_view verbose, bool password_needed);

}  // namespace db_client
