// Changes: the unit of replication and storage of the shared document. A change is one actor's
// batch of operations with its sequence number and the changes it depends on. Plain values;
// encode/decode are pure functions usable from any thread.
// Decoding is defensive: it is fed bytes from disk and from the fuzzer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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
// What one decoded change may hold. A change costs far more memory decoded than encoded (an
// operation of three bytes becomes a struct of about 150), so the counts are bounded on their
// own, not only by the bytes they arrive in. Local writes split long edits below these.
inline constexpr std::size_t max_change_ops = std::size_t{1} << 20;
inline constexpr std::size_t max_change_preds = std::size_t{1} << 23;

void encode_change(const Change& change, std::string& out);
// Strict: every count is checked against what the remaining bytes can hold before anything is
// reserved, keys and strings must be valid UTF-8, and ids must be well formed.
std::expected<Change, std::string> decode_change(std::span<const std::uint8_t> bytes);

// The actor and sequence number of an encoded change, read without decoding the rest: lets a
// reader skip records it already holds. Nothing for bytes that do not start like a change.
struct ChangeHeader {
  ActorId actor;
  std::uint64_t seq = 0;
};
std::optional<ChangeHeader> peek_change_header(std::span<const std::uint8_t> bytes);

}  // namespace vesk_doc
