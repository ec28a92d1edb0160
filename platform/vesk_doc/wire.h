// Varint encoding and a bounds-checked reader shared by the change, snapshot and causal-index
// encoders. Internal to vesk_doc; pure functions and values, any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk_doc/types.h"

namespace vesk_doc::wire {

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Signed integers zigzag-encoded, so that small negative numbers stay short.
inline void put_signed(std::string& out, std::int64_t x) {
  auto u = static_cast<std::uint64_t>(x);
  put_varint(out, (u << 1) ^ (x < 0 ? ~std::uint64_t{0} : 0));
}

inline void put_bytes(std::string& out, std::string_view s) {
  put_varint(out, s.size());
  out.append(s);
}

// Actors named by their position in a table written once. A change names one or two actors,
// where a linear search beats any hash; a snapshot names many.
class ActorTable {
 public:
  std::size_t index(const ActorId& a) {
    if (slots_.empty()) {
      auto it = std::find(actors_.begin(), actors_.end(), a);
      if (it != actors_.end()) return static_cast<std::size_t>(it - actors_.begin());
      actors_.push_back(a);
      if (actors_.size() > 16)
        for (std::size_t i = 0; i < actors_.size(); ++i) slots_.emplace(actors_[i], i);
      return actors_.size() - 1;
    }
    auto [it, fresh] = slots_.try_emplace(a, actors_.size());
    if (fresh) actors_.push_back(a);
    return it->second;
  }
  const std::vector<ActorId>& actors() const { return actors_; }

 private:
  std::vector<ActorId> actors_;
  std::unordered_map<ActorId, std::size_t, ActorIdHash> slots_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == b_.size(); }
  std::size_t remaining() const { return b_.size() - pos_; }
  std::size_t position() const { return pos_; }

  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= b_.size()) return fail();
      std::uint8_t byte = b_[pos_++];
      if (shift == 63 && byte > 1) return fail();
      v |= std::uint64_t{byte & 0x7Fu} << shift;
      if (!(byte & 0x80)) return v;
    }
    return fail();
  }
  std::int64_t signed_varint() {
    std::uint64_t z = varint();
    return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  // One byte that must be 0 or 1.
  bool boolean() {
    std::uint8_t b = byte();
    if (b > 1) fail();
    return b == 1;
  }
  // The next n bytes in place; the caller has checked that they are there.
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::uint8_t byte() {
    if (pos_ >= b_.size()) return static_cast<std::uint8_t>(fail());
    return b_[pos_++];
  }
  std::string_view bytes_view() {
    std::uint64_t n = varint();
    if (!ok_ || n > remaining()) return fail(), std::string_view{};
    std::string_view s(reinterpret_cast<const char*>(b_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  std::string bytes() { return std::string(bytes_view()); }
  // A count of items that each take at least `min_bytes` when encoded cannot exceed what is
  // left divided by that; checking it keeps a corrupt count from reserving gigabytes.
  std::size_t count(std::size_t min_bytes) {
    std::uint64_t n = varint();
    if (!ok_ || n > remaining() / min_bytes) return static_cast<std::size_t>(fail());
    return static_cast<std::size_t>(n);
  }
  std::uint64_t fail() {
    ok_ = false;
    pos_ = b_.size();
    return 0;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vesk_doc::wire
