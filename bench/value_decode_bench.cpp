// Turning result values into cells, without a server: 1,000,000 rows of integers and text (the
// baseline) against rows mixing floats, numerics, booleans, uuids, JSON, bytes and dates; for
// PostgreSQL both in the binary format and in the server's text form (what a result holding a
// type without a binary decoder is read in), for MySQL in its text protocol. The ratio counters
// compare runs measured in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cell.h"
#include "engine_mysql/mysql_values.h"
#include "engine_pg/pg_decode.h"
#include "engine_pg/pg_values.h"

namespace db_client {
namespace {

constexpr int kRows = 1000000;

std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

struct PgColumn {
  pg::ColumnDecoder decoder;
  std::string value;
};

pg::ColumnDecoder builtin(std::uint32_t oid) { return *pg::builtin_decoder(oid); }

std::vector<PgColumn> pg_int_text_row() {
  return {{builtin(pg::oid::kInt4), be(42, 4)},
          {builtin(pg::oid::kInt8), be(1234567890123, 8)},
          {builtin(pg::oid::kText), "Customer name 123"},
          {builtin(pg::oid::kInt2), be(7, 2)},
          {builtin(pg::oid::kVarchar), "someone@example.com"},
          {builtin(pg::oid::kInt4), be(99, 4)}};
}

// The same six values of other types, in the binary format.
std::vector<PgColumn> pg_mixed_binary_row() {
  double d = 3.141592653589793;
  float f = 0.1f;
  std::uint64_t dbits;
  std::uint32_t fbits;
  std::memcpy(&dbits, &d, 8);
  std::memcpy(&fbits, &f, 4);
  const std::string numeric = be(2, 2) + be(0, 2) + be(0, 2) + be(4, 2) + be(1234, 2) + be(5600, 2);
  return {{builtin(pg::oid::kFloat8), be(dbits, 8)},
          {builtin(pg::oid::kFloat4), be(fbits, 4)},
          {builtin(pg::oid::kNumeric), numeric},
          {builtin(pg::oid::kBool), std::string(1, '\1')},
          {builtin(pg::oid::kUuid), std::string("\xa0\xee\xbc\x99\x9c\x0b\x4e\xf8\xbb\x6d\x6b\xb9\xbd\x38\x0a\x11", 16)},
          {builtin(pg::oid::kJsonb), "\1{\"a\": 1, \"b\": [1e400, true]}"}};
}

// Those values and dates, intervals and addresses as the server writes them in its text form.
std::vector<PgColumn> pg_mixed_text_row() {
  return {{builtin(pg::oid::kFloat8), "3.141592653589793"},
          {builtin(pg::oid::kFloat4), "0.1"},
          {builtin(pg::oid::kNumeric), "1234.5600"},
          {builtin(pg::oid::kBool), "t"},
          {builtin(pg::oid::kUuid), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
          {builtin(pg::oid::kJsonb), "{\"a\": 1, \"b\": [1e400, true]}"},
          {builtin(pg::oid::kTimestamptz), "2024-01-02 01:04:05.5+00"},
          {pg::catalogue_decoder("interval", 'T'), "1 year 2 mons 3 days 04:05:06"},
          {pg::catalogue_decoder("inet", 'I'), "192.168.0.1/24"},
          {builtin(pg::oid::kBytea), "\\x4100ff00"}};
}

// The ten values of the text row in the binary format where one exists; the four kinds read only as
// text replaced by binary kinds of similar size (int8, text, int4, bytea).
std::vector<PgColumn> pg_ten_binary_row() {
  std::vector<PgColumn> row = pg_mixed_binary_row();
  row.push_back({builtin(pg::oid::kInt8), be(1234567890123, 8)});
  row.push_back({builtin(pg::oid::kText), "1 year 2 mons 3 days"});
  row.push_back({builtin(pg::oid::kInt4), be(3232235521, 4)});
  row.push_back({builtin(pg::oid::kBytea), std::string("A\0\xff\0", 4)});
  return row;
}

double pg_decode_all(const std::vector<PgColumn>& columns, bool binary) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRows; ++r) {
    std::vector<CellValue> row;
    row.reserve(columns.size());
    for (const PgColumn& c : columns) row.push_back(pg::decode_cell(c.decoder, c.value, binary));
    benchmark::DoNotOptimize(row.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct MyColumn {
  MysqlColumn column;
  std::string value;
};

constexpr unsigned kUtf8 = 45;

double mysql_decode_all(const std::vector<MyColumn>& columns) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRows; ++r) {
    std::vector<CellValue> row;
    row.reserve(columns.size());
    for (const MyColumn& c : columns) row.push_back(mysql_cell(c.column, c.value.data(), c.value.size()));
    benchmark::DoNotOptimize(row.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<MyColumn> mysql_int_text_row() {
  return {{{MYSQL_TYPE_LONG, kBinaryCharset, 0, 11}, "42"},
          {{MYSQL_TYPE_LONGLONG, kBinaryCharset, 0, 20}, "1234567890123"},
          {{MYSQL_TYPE_VAR_STRING, kUtf8, 0, 80}, "Customer name 123"},
          {{MYSQL_TYPE_SHORT, kBinaryCharset, 0, 6}, "7"},
          {{MYSQL_TYPE_VAR_STRING, kUtf8, 0, 80}, "someone@example.com"},
          {{MYSQL_TYPE_LONG, kBinaryCharset, 0, 11}, "99"}};
}

std::vector<MyColumn> mysql_mixed_row() {
  return {{{MYSQL_TYPE_DOUBLE, kBinaryCharset, 0, 22}, "3.141592653589793"},
          {{MYSQL_TYPE_FLOAT, kBinaryCharset, 0, 12}, "0.1"},
          {{MYSQL_TYPE_NEWDECIMAL, kBinaryCharset, 0, 12}, "1234.56"},
          {{MYSQL_TYPE_DATETIME, kBinaryCharset, 0, 23}, "2024-01-02 03:04:05.500"},
          {{MYSQL_TYPE_BIT, kBinaryCharset, 0, 10}, std::string("\x02\x05", 2)},
          {{MYSQL_TYPE_BLOB, kBinaryCharset, 0, 65535}, std::string("A\0\xff\0", 4)}};
}

// Each iteration decodes a million rows of each kind; the counters are seconds per million rows
// and the ratios between them.
void BM_PgDecodeMillionRows(benchmark::State& state) {
  double int_text = 0, mixed = 0, ten_binary = 0, ten_text = 0;
  for (auto _ : state) {
    int_text += pg_decode_all(pg_int_text_row(), true);
    mixed += pg_decode_all(pg_mixed_binary_row(), true);
    ten_binary += pg_decode_all(pg_ten_binary_row(), true);
    ten_text += pg_decode_all(pg_mixed_text_row(), false);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["int_text_s"] = int_text / n;
  state.counters["mixed_binary_s"] = mixed / n;
  state.counters["mixed_over_int_text"] = mixed / int_text;
  state.counters["text_form_s"] = ten_text / n;
  state.counters["text_form_over_binary"] = ten_text / ten_binary;
}
BENCHMARK(BM_PgDecodeMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MysqlDecodeMillionRows(benchmark::State& state) {
  double int_text = 0, mixed = 0;
  for (auto _ : state) {
    int_text += mysql_decode_all(mysql_int_text_row());
    mixed += mysql_decode_all(mysql_mixed_row());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["int_text_s"] = int_text / n;
  state.counters["mixed_s"] = mixed / n;
  state.counters["mixed_over_int_text"] = mixed / int_text;
}
BENCHMARK(BM_MysqlDecodeMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace db_client

BENCHMARK_MAIN();
