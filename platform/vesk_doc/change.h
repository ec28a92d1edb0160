// Changes: the unit of replication and storage of the shared document. A change is one actor's
// batch of operations with its sequence number and the changes it depends on. Plain values;
// encode/decode are pure functions usable from any thread.
// Decoding is defensive: it is fed bytes from disk and from the fuzzer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vesk_doc/types.h"

namespace vesk_doc {

enum class OpKind : std::uint8_t {
  Put = 1,         // value at a map key; `pred` lists the values it supersedes
  Delete = 2,      // clears a map key; `pred` lists the values it removes
  Insert = 3,      // one list element after element `ref` (null ref = at the head)
  InsertText = 4,  // characters of `value` (a string) after element `ref`, one element each
  Remove = 5,      // tombstones the sequence elements listed in `pred`
};

// A value written by Put or Insert: a scalar, or a new empty object of the given type whose
// id is the operation's id.
using NewValue = std::variant<std::string, std::int64_t, std::uint64_t, bool, ObjType>;

struct Op {
  OpKind kind = OpKind::Put;
  ObjId obj;
  std::string key;
  OpId ref;
  std::vector<OpId> pred;
  NewValue value;

  // How many operation counters this op consumes: one per inserted character for InsertText
  // (each character is its own element), one otherwise.
  std::uint64_t width() const;
  bool operator==(const Op&) const = default;
};

struct Change {
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;  // counter of the first operation
  std::vector<ChangeId> deps;  // besides (actor, seq - 1), which is always implied
  std::vector<Op> ops;

  ChangeId id() const { return {actor, seq}; }
  std::uint64_t width() const;
  bool operator==(const Change&) const = default;
};

// Counters are kept far below 2^64 so that start_op + width never wraps.
inline constexpr std::uint64_t max_counter = std::uint64_t{1} << 62;

void encode_change(const Change& change, std::string& out);
std::expected<Change, std::string> decode_change(std::span<const std::uint8_t> bytes);

}  // namespace vesk_doc
