// The element order of one list or text object: an RGA sequence kept in a treap whose nodes
// count visible elements and visible UTF-8 bytes per subtree, so that finding a position,
// inserting and tombstoning cost O(log n) instead of a walk over the whole text.
// A node holds a run: elements with consecutive counters of one actor that sit next to each
// other in the order, all visible or all hidden. Text inserted by one operation becomes runs of
// at most `max_run_bytes` (so that finding an element inside a run costs a short scan), typing at
// the end of a run extends it, and a run is split where an insertion refers into it or a removal
// covers part of it. A run's text lives in the sequence's byte store, which only grows. The
// order of elements is exactly the one-element-per-node order: a run is only ever skipped or
// entered as a whole by the RGA rule, because its ids grow along it.
// List elements are single-element nodes (their values are keyed by node); a hidden node may
// stand for a run of tombstones without bytes (built from a snapshot).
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
  // The longest text a node holds; longer insertions become several nodes.
  static constexpr std::uint32_t max_run_bytes = 1024;

  // Places one new element by the RGA rule: after `ref` (null = the head), past any elements
  // with a greater id, which are concurrent insertions at the same place or their successors.
  // `bytes` is the element's weight: list elements pass one byte. Returns its node, or nil when
  // the id already exists or `ref` is unknown.
  std::uint32_t integrate(const OpId& ref, const OpId& id, std::string_view bytes);
  // Places the characters of `utf8` (valid UTF-8) as elements with consecutive ids from `first`,
  // each after the one before, the first by the RGA rule. Stops before an id that already exists,
  // as inserting one element at a time would. Returns the number of elements placed (0 when
  // `ref` is unknown).
  std::uint64_t integrate_text(const OpId& ref, const OpId& first, std::string_view utf8);

  // Room for `more` nodes, so that loading a long history does not regrow the node array.
  void reserve(std::size_t more) { nodes_.reserve(nodes_.size() + more); }

  // The node holding element `id` (for a run, the node covering it), nil when unknown.
  std::uint32_t find(const OpId& id) const;
  bool contains(const OpId& id) const { return find(id) != nil; }
  // Tombstones the known elements among `count` consecutive ids from `first`; returns how many
  // were visible.
  std::uint64_t hide_range(const OpId& first, std::uint64_t count);

  std::size_t visible_count() const { return size_of(root_, false); }
  std::size_t visible_bytes() const { return size_of(root_, true); }
  // The node holding visible byte `offset` (or the index-th visible element when `by_bytes` is
  // false). For lists, whose nodes are single elements.
  std::uint32_t visible_at(std::size_t offset, bool by_bytes) const;
  // The visible element holding byte `offset` (or the index-th one): its id and where it starts,
  // in the same unit. `found` is false past the end.
  struct Element {
    bool found = false;
    OpId id;
    std::size_t start = 0;
  };
  Element element_at(std::size_t offset, bool by_bytes) const;
  // The ids of the visible elements that cover `length` units from `offset` (which must start an
  // element), as runs of consecutive ids in order: fn(first, count).
  template <class Fn>
  void visible_ids(std::size_t offset, std::size_t length, bool by_bytes, Fn&& fn) const;

  const OpId& id_of(std::uint32_t node) const { return nodes_[node].id; }
  bool visible(std::uint32_t node) const { return nodes_[node].visible; }
  // A node's bytes: the text of its run (empty for a tombstone run from a snapshot).
  std::string_view bytes_of(std::uint32_t node) const {
    return std::string_view(store_).substr(nodes_[node].off, nodes_[node].len);
  }
  void append_text(std::string& out) const;
  // Elements covered by a node.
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

  // Building a sequence from its runs in order, as a snapshot stores them: append each visible
  // run (its text, `run` characters; a list element with one byte of weight) or run of
  // tombstones (no bytes), then finish. Appending checks nothing but sizes; finish() fails when
  // ids repeat, which only damaged input can cause. Returns the node of the run (the last one
  // when a long text is cut into several).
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
  // `remap` receives each old node's new number (for a node cut in pieces, its first piece).
  // False when the nodes do not match the runs, which only a broken invariant or a damaged state
  // can cause.
  template <class Covered>
  bool unfold(const std::vector<FoldRun>& runs, Covered&& covered, std::vector<std::uint32_t>& remap);

 private:
  struct Node {
    OpId id;  // the run's first element
    std::uint32_t left = nil, right = nil, parent = nil;
    std::uint32_t prio = 0;
    std::uint64_t count = 0;  // visible elements in the subtree
    std::uint64_t bytes = 0;  // visible bytes in the subtree
    std::uint64_t run = 1;    // elements in this node
    std::uint64_t off = 0;    // the run's bytes in store_
    std::uint32_t len = 0;
    bool visible = true;
  };

  std::uint64_t size_of(std::uint32_t n, bool by_bytes) const {
    if (n == nil) return 0;
    return by_bytes ? nodes_[n].bytes : nodes_[n].count;
  }
  std::uint64_t own_size(const Node& x, bool by_bytes) const {
    return x.visible ? (by_bytes ? x.len : x.run) : 0;
  }
  void recompute(std::uint32_t n);
  void rotate_up(std::uint32_t n);
  std::uint32_t successor(std::uint32_t n) const;
  std::uint32_t first_visible_in(std::uint32_t n) const;
  std::uint32_t next_visible(std::uint32_t node) const;
  std::uint32_t first_node() const;
  // The byte offset of the k-th element of a node's run (k may equal the run: its length).
  std::uint64_t byte_offset(const Node& x, std::uint64_t k) const;
  // The element of a node's run holding byte `b` of its text.
  std::uint64_t element_of_byte(const Node& x, std::uint64_t b) const;
  // The node holding a visible unit, and the node's visible start in that unit.
  std::uint32_t locate(std::size_t offset, bool by_bytes, std::size_t* start) const;

  // Element lookup by id. An actor's elements arrive in increasing counter order, so each
  // actor's list stays sorted by appending; lookups are a binary search in contiguous memory.
  using CounterIndex = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
  CounterIndex* counters_of(const ActorId& actor, bool create);
  const CounterIndex* counters_of(const ActorId& actor) const;
  bool add_to_index(const OpId& id, std::uint32_t node);
  // How many ids from `first` (at most `count`) are unused.
  std::uint64_t free_ids(const OpId& first, std::uint64_t count) const;
  std::uint32_t new_node(const OpId& id, std::uint64_t run, std::uint64_t off, std::uint32_t len, bool visible);
  void link_after(std::uint32_t after, std::uint32_t n);
  void add_up(std::uint32_t from, std::int64_t count, std::int64_t bytes);
  // Cuts a node after its first `k` elements (0 < k < run); returns the new node of the rest.
  std::uint32_t split(std::uint32_t node, std::uint64_t k);
  // The RGA place for a new element `id` after `ref`: the node it goes right after (nil = the
  // head). Splits a run that `ref` falls inside. False when `ref` is unknown.
  bool place(const OpId& ref, const OpId& id, std::uint32_t& after);
  std::uint32_t append_node(const OpId& id, std::uint64_t run, std::uint64_t off, std::uint32_t len, bool visible);

  std::vector<Node> nodes_;
  std::string store_;
  std::vector<std::pair<ActorId, CounterIndex>> by_actor_;
  std::unordered_map<ActorId, std::uint32_t, ActorIdHash> actor_slot_;
  std::uint32_t root_ = nil;
  std::uint32_t rng_ = 0x9E3779B9u;
  std::string fold_;
};

template <class Fn>
void Sequence::visible_ids(std::size_t offset, std::size_t length, bool by_bytes, Fn&& fn) const {
  std::size_t start = 0;
  std::uint32_t n = locate(offset, by_bytes, &start);
  if (n == nil || length == 0) return;
  // Where in the first node the range starts, in elements.
  std::uint64_t k = by_bytes ? element_of_byte(nodes_[n], offset - start) : offset - start;
  for (; n != nil && length > 0; n = next_visible(n), k = 0) {
    const Node& x = nodes_[n];
    std::uint64_t take;
    if (by_bytes) {
      const std::uint64_t from = byte_offset(x, k);
      const std::uint64_t avail = x.len - from;
      if (length >= avail) {
        take = x.run - k;
        length -= avail;
      } else {
        take = element_of_byte(x, from + length - 1) - k + 1;
        length = 0;
      }
    } else {
      take = std::min<std::uint64_t>(x.run - k, length);
      length -= take;
    }
    if (take > 0) fn(OpId{x.id.counter + k, x.id.actor}, take);
  }
}

template <class Covered>
bool Sequence::unfold(const std::vector<FoldRun>& runs, Covered&& covered, std::vector<std::uint32_t>& remap) {
  std::vector<std::uint32_t> live;
  live.reserve(nodes_.size());
  for_each_node([&](std::uint32_t n) { live.push_back(n); });
  Sequence out;
  out.rng_ = rng_;
  out.store_.reserve(store_.size());
  remap.assign(nodes_.size(), nil);
  std::size_t li = 0;
  std::uint64_t k = 0;  // elements of live[li] already placed
  // Elements [k, k + count) of node n, as one node of `out`.
  auto emit = [&](std::uint32_t n, std::uint64_t count) {
    const Node& x = nodes_[n];
    const std::uint64_t from = x.len == 0 ? 0 : byte_offset(x, k);
    const std::uint64_t to = x.len == 0 ? 0 : byte_offset(x, k + count);
    std::uint32_t m = out.append_node({x.id.counter + k, x.id.actor}, count, out.store_.size(),
                                      static_cast<std::uint32_t>(to - from), x.visible);
    out.store_.append(store_, x.off + from, to - from);
    if (remap[n] == nil) remap[n] = m;
  };
  auto emit_added = [&] {
    while (li < live.size() && !covered(nodes_[live[li]].id)) {
      emit(live[li], nodes_[live[li]].run);
      ++li;
    }
  };
  emit_added();
  for (const auto& f : runs) {
    if (f.hidden) {
      out.append_node(f.first, f.length, 0, 0, false);
      continue;
    }
    for (std::uint64_t done = 0; done < f.length;) {
      if (li >= live.size()) return false;
      const Node& x = nodes_[live[li]];
      if (!(x.id.actor == f.first.actor) || x.id.counter + k != f.first.counter + done) return false;
      const std::uint64_t take = std::min(x.run - k, f.length - done);
      emit(live[li], take);
      done += take;
      k += take;
      if (k == x.run) {
        ++li;
        k = 0;
        emit_added();
      }
    }
  }
  if (li != live.size() || !out.build_finish()) return false;
  *this = std::move(out);
  return true;
}

}  // namespace vesk_doc
