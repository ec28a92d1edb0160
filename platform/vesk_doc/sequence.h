// The element order of one list or text object: an RGA sequence kept in a treap whose nodes
// count visible elements and visible UTF-8 bytes per subtree, so that finding a position,
// inserting and tombstoning cost O(log n) instead of a walk over the whole text.
// Owned by its object inside a Document; same thread rule as the Document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk_doc/types.h"

namespace vesk_doc {

class Sequence {
 public:
  static constexpr std::uint32_t nil = UINT32_MAX;

  // Places a new element by the RGA rule: after `ref` (null = the head), past any elements
  // with a greater id, which are concurrent insertions at the same place or their successors.
  // `bytes` is the element's UTF-8 encoding for text; list elements pass one byte of weight.
  // Returns nil when the id already exists or `ref` is unknown.
  std::uint32_t integrate(const OpId& ref, const OpId& id, std::string_view bytes);
  // Places an element directly after `after` (an element id or nil for the head) with no
  // scan; correct only for the successors of a just-integrated element of the same run.
  std::uint32_t insert_after_node(std::uint32_t after, const OpId& id, std::string_view bytes);

  // Room for `more` elements, so that loading a long text does not regrow the node array.
  void reserve(std::size_t more) { nodes_.reserve(nodes_.size() + more); }

  std::uint32_t find(const OpId& id) const;
  // Tombstones an element; false when it was already hidden.
  bool hide(std::uint32_t node);

  std::size_t visible_count() const { return size_of(root_, false); }
  std::size_t visible_bytes() const { return size_of(root_, true); }
  // The element holding visible byte `offset` (or the index-th visible element when
  // `by_bytes` is false), and the visible offset at which that element starts.
  std::uint32_t visible_at(std::size_t offset, bool by_bytes, std::size_t* start = nullptr) const;
  std::uint32_t next_visible(std::uint32_t node) const;

  const OpId& id_of(std::uint32_t node) const { return nodes_[node].id; }
  bool visible(std::uint32_t node) const { return nodes_[node].visible; }
  std::string_view bytes_of(std::uint32_t node) const {
    return {nodes_[node].utf8, nodes_[node].len};
  }
  void append_text(std::string& out) const;

 private:
  struct Node {
    OpId id;
    std::uint32_t left = nil, right = nil, parent = nil;
    std::uint32_t prio = 0;
    std::uint64_t count = 0;  // visible elements in the subtree
    std::uint64_t bytes = 0;  // visible bytes in the subtree
    char utf8[4] = {};
    std::uint8_t len = 1;
    bool visible = true;
  };

  std::uint64_t size_of(std::uint32_t n, bool by_bytes) const {
    if (n == nil) return 0;
    return by_bytes ? nodes_[n].bytes : nodes_[n].count;
  }
  void recompute(std::uint32_t n);
  void rotate_up(std::uint32_t n);
  std::uint32_t successor(std::uint32_t n) const;
  std::uint32_t first_visible_in(std::uint32_t n) const;

  // Element lookup by id. An actor's elements arrive in increasing counter order, so each
  // actor's list stays sorted by appending; lookups are a binary search in contiguous memory.
  using CounterIndex = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
  CounterIndex* counters_of(const ActorId& actor, bool create);
  const CounterIndex* counters_of(const ActorId& actor) const;
  bool add_to_index(const OpId& id, std::uint32_t node);

  std::vector<Node> nodes_;
  std::vector<std::pair<ActorId, CounterIndex>> by_actor_;
  std::unordered_map<ActorId, std::uint32_t, ActorIdHash> actor_slot_;
  std::uint32_t root_ = nil;
  std::uint32_t rng_ = 0x9E3779B9u;
};

}  // namespace vesk_doc
