// libFuzzer target for the PostgreSQL numeric decoder and the other single-value text forms
// (temporal, uuid, json), which take the same kind of untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine_pg/pg_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pg = db_client::pg;
  if (size < 1) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0:
    case 1:
    case 2: (void)pg::PgNumeric::decode(raw); break;
    case 3: (void)pg::date_text(raw); break;
    case 4: (void)pg::time_text(raw); break;
    case 5: (void)pg::timestamptz_text(raw); break;
    case 6: (void)pg::uuid_text(raw); break;
    case 7: (void)pg::json_text(raw, size > 1 && data[1] == 1); break;
  }
  return 0;
}
