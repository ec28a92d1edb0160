/*
 * Writes and reads the workspace log format: a fixed header, then records each framed by a
 * little-endian length, a CRC32 over length and payload, and an encoded change. append_record
 * frames one payload. read_records checks the header when it starts at offset 0, then hands the
 * rest to read_tail. read_tail walks records until the data ends, one is cut short, or one fails
 * its length, checksum or decoding.
 */
#include "vesk_doc/log_format.h"

#include <array>
#include <cstring>

namespace vesk_doc::log {

namespace {

constexpr char magic[header_size] = {'V', 'E', 'S', 'K', 'D', 'O', 'C', '1'};

// Slicing by eight: eight tables let the loop take eight bytes per step, which matters when a
// whole workspace's history is checked at open.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
// t[0] is the byte-at-a-time reflected table; t[k][i] advances t[k-1][i] by one more zero byte, so
// the main loop folds eight bytes with eight lookups.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr CrcTables crc_tables = make_crc_tables();

std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void store_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Passing an earlier result as crc continues the checksum over more bytes; the inversion at entry
// and exit is what lets such calls chain.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  crc = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  const auto& t = crc_tables;
  for (; n >= 8; p += 8, n -= 8) {
    // The running CRC is mixed into the first four bytes, so t[7] handles the earliest byte, which
    // has seven more bytes after it.
    const std::uint32_t lo = load_u32(p) ^ crc, hi = load_u32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; ++p, --n) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string file_header() { return std::string(magic, header_size); }

void append_record(std::string& out, std::string_view payload) {
  std::string len;
  store_u32(len, static_cast<std::uint32_t>(payload.size()));
  auto as_bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // Covers the four length bytes, then the payload, exactly as read_tail checks it.
  std::uint32_t crc = crc32(as_bytes(payload), crc32(as_bytes(len)));
  out.append(len);
  store_u32(out, crc);
  out.append(payload);
}

ReadResult read_records(std::span<const std::uint8_t> data, std::size_t offset) {
  ReadResult r;
  r.end = offset;
  if (offset > data.size()) {
    r.stop = Stop::Corrupt;
    return r;
  }
  if (offset == 0) {
    // A short file counts as torn only when the bytes it has match the start of the magic: "VES"
    // is torn, "XYZ" is corrupt, and empty data is torn at offset 0.
    std::size_t have = std::min(data.size(), header_size);
    if (std::memcmp(data.data(), magic, have) != 0) {
      r.stop = Stop::Corrupt;
      return r;
    }
    if (have < header_size) {
      r.stop = Stop::Torn;
      return r;
    }
    r.end = header_size;
  }
  auto rest = read_tail(data.subspan(r.end));
  // read_tail's end is relative to the subspan, so it is shifted back to a file offset.
  rest.end += r.end;
  return rest;
}

ReadResult read_tail(std::span<const std::uint8_t> data) {
  ReadResult r;
  while (r.end < data.size()) {
    std::size_t left = data.size() - r.end;
    const std::uint8_t* p = data.data() + r.end;
    if (left < record_overhead) {
      r.stop = Stop::Torn;
      return r;
    }
    std::uint32_t len = load_u32(p);
    if (len == 0 || len > max_record) {
      r.stop = Stop::Corrupt;
      return r;
    }
    // Cannot underflow: left is at least record_overhead here.
    if (left - record_overhead < len) {
      r.stop = Stop::Torn;
      return r;
    }
    std::uint32_t crc = crc32({p + record_overhead, len}, crc32({p, 4}));
    if (crc != load_u32(p + 4)) {
      r.stop = Stop::Corrupt;
      return r;
    }
    auto change = decode_change({p + record_overhead, len});
    if (!change) {
      r.stop = Stop::Corrupt;
      return r;
    }
    r.changes.push_back(std::move(*change));
    r.end += record_overhead + len;
  }
  r.stop = Stop::End;
  return r;
}

}  // namespace vesk_doc::log
