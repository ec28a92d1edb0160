/*
 * Gives each error kind a fixed lowercase name. A value outside the listed kinds matches no case
 * and is named "statement", the kind a bare text becomes.
 */
#include "engine/engine_error.h"

namespace db_client {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Authentication: return "authentication";
    case ErrorKind::Connection: return "connection";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Statement: return "statement";
    case ErrorKind::Catalogue: return "catalogue";
    case ErrorKind::Decode: return "decode";
  }
  return "statement";
}

}  // namespace db_client
