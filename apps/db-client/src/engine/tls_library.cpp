#include "engine/tls_library.h"

#include <openssl/crypto.h>

#include <mutex>

namespace db_client {

void keep_tls_library_until_exit() {
  static std::once_flag once;
  // Only the first initialisation of the library decides on its exit handler.
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace db_client
