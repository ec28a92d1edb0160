// libFuzzer target for the "db_client.operation" payload reader: any input either decodes or is
// refused with a message; whatever decodes must encode and decode again to the same operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "actions/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto operation = db_client::parse_operation_payload(payload, error);
  if (!operation) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string encoded = db_client::operation_payload(*operation);
  std::string again_error;
  auto again = db_client::parse_operation_payload(encoded, again_error);
  if (!again || !(*again == *operation)) std::abort();
  return 0;
}
