// libFuzzer target for the PostgreSQL array decoder. The first byte picks the column's declared
// type; when its high bit is set the value's element OID is made to match, so that the fuzzer
// reaches the element decoders instead of stopping at the header check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine_pg/pg_decode.h"

namespace {

using db_client::pg::PgArrayType;

const PgArrayType kTypes[] = {
    {"_bool", 16, "bool"},           {"_int2", 21, "int2"},         {"_int4", 23, "int4"},
    {"_int8", 20, "int8"},           {"_float4", 700, "float4"},    {"_float8", 701, "float8"},
    {"_text", 25, "text"},           {"_name", 19, "name"},         {"_bpchar", 1042, "bpchar"},
    {"_varchar", 1043, "varchar"},   {"_date", 1082, "date"},       {"_time", 1083, "time"},
    {"_timestamp", 1114, "timestamp"}, {"_timestamptz", 1184, "timestamptz"}, {"_uuid", 2950, "uuid"},
    {"_numeric", 1700, "numeric"},   {"_json", 114, "json"},        {"_jsonb", 3802, "jsonb"},
    {"_interval", 1186, "interval"}, {"int2vector", 21, "int2"},
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t index = (selector & 0x7F) % (kTypeCount + 1);
  const PgArrayType* type = index == kTypeCount ? nullptr : &kTypes[index];
  if ((selector & 0x80) && type != nullptr && raw.size() >= 12) {
    for (int i = 0; i < 4; ++i) raw[8 + i] = static_cast<char>((type->element_oid >> (24 - 8 * i)) & 0xFF);
  }
  const auto decoded = db_client::pg::PgArray::decode(type, raw);
  if (decoded && decoded->size() > 16384 && decoded->front() == '[') __builtin_trap();
  return 0;
}
