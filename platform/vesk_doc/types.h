// Identifiers and values of the shared document: actors, operation ids, object ids, scalars.
// Plain values, owned by whoever holds them; safe to copy between threads.
// Ordering of OpId (counter, then actor bytes) is what every replica uses to pick a winner
// among concurrent values and to order concurrent insertions, so it must never change.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk_doc {

// A writer of changes: one process at a time of one device (see PersistentDocument).
struct ActorId {
  std::array<std::uint8_t, 16> bytes{};

  static ActorId random();
  // 32 lower-case hexadecimal digits.
  std::string hex() const;
  static std::optional<ActorId> from_hex(std::string_view text);

  // Byte by byte, as std::array orders; written out because libc++ 16 (the fuzz build) has no
  // three-way comparison for std::array.
  constexpr std::strong_ordering operator<=>(const ActorId& other) const {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != other.bytes[i]) return bytes[i] <=> other.bytes[i];
    return std::strong_ordering::equal;
  }
  bool operator==(const ActorId&) const = default;
};

// Identity of one operation: a Lamport counter and the actor that made it. Counter 0 is never
// used by a real operation; it marks the root object and the head of a sequence.
struct OpId {
  std::uint64_t counter = 0;
  ActorId actor;

  bool is_null() const { return counter == 0; }
  auto operator<=>(const OpId&) const = default;
  bool operator==(const OpId&) const = default;
};

// An object is named by the operation that created it; the root map has the null id.
using ObjId = OpId;
inline constexpr ObjId ROOT{};

enum class ObjType : std::uint8_t { Map, List, Text };

// Reference to a nested object, as read from a map key or a list element.
struct ObjRef {
  ObjId id;
  ObjType type = ObjType::Map;
  bool operator==(const ObjRef&) const = default;
};

// What may be written at a map key or into a list.
using Scalar = std::variant<std::string, std::int64_t, std::uint64_t, bool>;
// What may be read back: a scalar or a nested object.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, ObjRef>;

Value to_value(const Scalar& scalar);

// A change is named by its actor and its sequence number (1, 2, ... per actor).
struct ChangeId {
  ActorId actor;
  std::uint64_t seq = 0;
  auto operator<=>(const ChangeId&) const = default;
  bool operator==(const ChangeId&) const = default;
};

struct ActorIdHash {
  std::size_t operator()(const ActorId& a) const noexcept {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | a.bytes[static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(x ^ (x >> 29));
  }
};
struct OpIdHash {
  std::size_t operator()(const OpId& id) const noexcept {
    return ActorIdHash{}(id.actor) ^ static_cast<std::size_t>(id.counter * 0x9E3779B97F4A7C15ull);
  }
};
struct ChangeIdHash {
  std::size_t operator()(const ChangeId& id) const noexcept {
    return ActorIdHash{}(id.actor) ^ static_cast<std::size_t>(id.seq * 0x9E3779B97F4A7C15ull);
  }
};

}  // namespace vesk_doc
