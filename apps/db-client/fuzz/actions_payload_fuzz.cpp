// libFuzzer target for the payload readers: any input either decodes or is refused with a
// message; whatever decodes must encode and decode again to the same value. Built once per
// kind: with DBC_FUZZ_OPERATION for "db_client.operation", without it for "db_client.action".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "actions/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef DBC_FUZZ_OPERATION
  constexpr auto parse = db_client::parse_operation_payload;
  constexpr auto write = db_client::operation_payload;
#else
  constexpr auto parse = db_client::parse_action_payload;
  constexpr auto write = db_client::action_payload;
#endif
  auto value = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    if (value.error().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  auto again = parse(write(*value));
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
