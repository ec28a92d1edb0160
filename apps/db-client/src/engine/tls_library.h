// The TLS library both server engines use (through libpq and the MariaDB client). Any thread.
#pragma once

namespace db_client {

// Keeps the TLS library's state alive until the process ends: it is set up without its exit-time
// cleanup. A cancel's own connection runs on a thread of its own, which can still be logging in
// over TLS while the program exits; the cleanup would free what that thread reads. Call before a
// server engine's first connection (each engine does); later calls do nothing.
void keep_tls_library_until_exit();

}  // namespace db_client
