// The on-disk record format of workspace logs (and of Document::save): an 8-byte file header,
// then records of [length u32 LE][CRC32 u32 LE over length and payload][payload = one change].
// Pure functions, any thread. Reading stops at the first torn or damaged record and says
// where, so that the records before it are always kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_doc/change.h"

namespace vesk_doc::log {

inline constexpr std::size_t header_size = 8;
inline constexpr std::size_t record_overhead = 8;
// The largest change, encoded, that a store writes or reads: a store refuses to write a bigger
// one (an error that names both sizes) and a reader treats one as damage rather than allocate it.
inline constexpr std::uint32_t max_record = 64u << 20;

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::string file_header();
void append_record(std::string& out, std::string_view payload);

enum class Stop {
  End,      // every byte was read
  Torn,     // the data ends inside a record (or inside the header): a write in progress or a crash
  Corrupt,  // a record is complete but its checksum, length or content is wrong
};

struct ReadResult {
  std::vector<Change> changes;
  std::size_t end = 0;  // offset just past the last good record
  Stop stop = Stop::End;
};

// Reads records from `offset` (0 = the start of the file, header included).
ReadResult read_records(std::span<const std::uint8_t> data, std::size_t offset);
// Reads records from the start of `tail`, a piece of a log that begins on a record boundary;
// `end` is relative to `tail`.
ReadResult read_tail(std::span<const std::uint8_t> tail);

}  // namespace vesk_doc::log
