// The MySQL engine's connect: a blocking Connector/C connection, always over TCP, owned by the
// worker thread from then on.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace db_client {

inline constexpr std::string_view kLoadDataLocalRefused =
    "LOAD DATA LOCAL is not supported: this client never sends files from this computer to the server. Use LOAD "
    "DATA INFILE with a file the server can read";

Expected<std::unique_ptr<EngineConnection>> connect_mysql(const ConnectionProfile& profile,
                                                          const std::string& password);

// Whether the text is provably a plain read, the only kind of statement whose rows past the limit
// may go unproduced: a SELECT, VALUES or TABLE that writes no file or variable, locks no rows and
// calls no function beyond the built-ins known to change nothing. Anything else runs in full.
bool mysql_plain_read(std::string_view sql);

}  // namespace db_client
