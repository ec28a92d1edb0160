// The element order of one list or text object: an RGA sequence kept in a treap whose nodes
// count visible elements and visible UTF-8 bytes per subtree, so that finding a position,
// inserting and tombstoning cost O(log n) instead of a walk over the whole text.
// A node normally holds one element; a hidden node may stand for a run of tombstones with
// consecutive counters of one actor (built from a snapshot), so that a long history of deleted
// text costs one node per run, and is split only when a late insertion refers into it.
// A sequence loaded from a state may also leave its tombstones folded away: the visible elements
// alone are nodes, and the whole order (visible runs and tombstone runs) waits in a compact list
// until something that needs the tombstones unfolds it (see Document).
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

  // The node holding element `id` (for a run, the node covering it), nil when unknown.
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
  // Elements covered by a node: 1, or the length of a run of tombstones.
  std::uint64_t run_of(std::uint32_t node) const { return nodes_[node].run; }
  std::size_t node_count() const { return nodes_.size(); }
  // Every node in sequence order, hidden ones included.
  template <class Fn>
  void for_each_node(Fn&& fn) const {
    std::vector<std::uint32_t> stack;
    std::uint32_t x = root_;
    while (x != nil || !stack.empty()) {
      while (x != nil) {
        stack.push_back(x);
        x = nodes_[x].left;
      }
      x = stack.back();
      stack.pop_back();
      fn(x);
      x = nodes_[x].right;
    }
  }

  // Building a sequence from its elements in order, as a snapshot stores them: append each
  // element (or run of tombstones), then finish. Appending checks nothing but sizes; finish()
  // fails when ids repeat, which only damaged input can cause. Returns the node of the element.
  std::uint32_t build_append(const OpId& id, std::string_view bytes, bool visible, std::uint64_t run = 1);
  bool build_finish();

  // The full order of a folded sequence as a state stored it: runs of consecutive ids, either
  // elements that were visible then (and are nodes here) or tombstones (which are not). Kept
  // as the state's bytes and only decoded (by the Document) when unfolded, so that loading costs
  // nothing per tombstone.
  struct FoldRun {
    OpId first;
    std::uint64_t length = 0;
    bool hidden = false;
  };
  void set_fold(std::string bytes) { fold_ = std::move(bytes); }
  bool folded() const { return !fold_.empty(); }
  const std::string& fold_bytes() const { return fold_; }
  // Puts the tombstones back in the order `runs` gives. Elements added since the state (for
  // which `covered` is false) sit right after the element they were inserted after, before any
  // tombstone of the state, as insertions made with the state in their past always land there.
  // `remap` receives each old node's new number. False when the nodes do not match the runs,
  // which only a broken invariant or a damaged state can cause.
  template <class Covered>
  bool unfold(const std::vector<FoldRun>& runs, Covered&& covered, std::vector<std::uint32_t>& remap);

 private:
  struct Node {
    OpId id;
    std::uint32_t left = nil, right = nil, parent = nil;
    std::uint32_t prio = 0;
    std::uint64_t count = 0;  // visible elements in the subtree
    std::uint64_t bytes = 0;  // visible bytes in the subtree
    char utf8[4] = {};
    std::uint64_t run = 1;  // consecutive ids covered; above 1 only for hidden nodes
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
  std::uint32_t new_node(const OpId& id, std::string_view bytes);
  void link_after(std::uint32_t after, std::uint32_t n);
  // Splits a run so that `counter` is the last element of the node; returns that node.
  std::uint32_t split_run(std::uint32_t node, std::uint64_t counter);

  std::vector<Node> nodes_;
  std::vector<std::pair<ActorId, CounterIndex>> by_actor_;
  std::unordered_map<ActorId, std::uint32_t, ActorIdHash> actor_slot_;
  std::uint32_t root_ = nil;
  std::uint32_t rng_ = 0x9E3779B9u;
  std::string fold_;
};

template <class Covered>
bool Sequence::unfold(const std::vector<FoldRun>& runs, Covered&& covered, std::vector<std::uint32_t>& remap) {
  std::vector<std::uint32_t> live;
  live.reserve(nodes_.size());
  for_each_node([&](std::uint32_t n) { live.push_back(n); });
  Sequence out;
  out.rng_ = rng_;
  remap.assign(nodes_.size(), nil);
  std::size_t li = 0;
  auto emit = [&](std::uint32_t n) {
    const Node& x = nodes_[n];
    remap[n] = out.build_append(x.id, {x.utf8, x.len}, x.visible, x.run);
  };
  auto emit_added = [&] {
    while (li < live.size() && !covered(nodes_[live[li]].id)) emit(live[li++]);
  };
  emit_added();
  for (const auto& f : runs) {
    if (f.hidden) {
      out.build_append(f.first, "\x01", false, f.length);
      continue;
    }
    for (std::uint64_t k = 0; k < f.length; ++k) {
      if (li >= live.size() || !(nodes_[live[li]].id == OpId{f.first.counter + k, f.first.actor})) return false;
      emit(live[li++]);
      emit_added();
    }
  }
  if (li != live.size() || !out.build_finish()) return false;
  *this = std::move(out);
  return true;
}

}  // namespace vesk_doc
