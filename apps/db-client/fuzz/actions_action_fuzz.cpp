// libFuzzer target for the "db_client.action" payload reader: any input either decodes or is
// refused with a message; whatever decodes must encode and decode again to the same action.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "actions/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto action = db_client::parse_action_payload(payload, error);
  if (!action) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  std::string encoded = db_client::action_payload(*action);
  std::string again_error;
  auto again = db_client::parse_action_payload(encoded, again_error);
  if (!again || !(*again == *action)) std::abort();
  return 0;
}
