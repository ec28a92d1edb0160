/*
 * Implements the sequence as a treap kept in the `nodes_` vector, where nodes refer to each other
 * by index and each node's `count` and `bytes` hold the visible sums of its subtree. Each actor
 * has a counter index, sorted by first counter, that finds the run holding an id. An insertion
 * runs `place` (find `ref`, split its run, skip greater ids), then `new_node` (claim the id) and
 * `link_after` (attach at the in-order slot, add the sums upward, rotate up by priority). Loading
 * a snapshot calls `append_node` for each run in order, and `build_finish` then sorts the indexes
 * and builds the tree in one pass. Removal splits runs so that only the covered part turns hidden.
 */
#include "vesk_doc/sequence.h"

#include <algorithm>
#include <cstring>

#include "vesk_base/utf8.h"

namespace vesk_doc {

namespace {

// A byte starts a character unless it has the form 10xxxxxx (a UTF-8 continuation byte), so
// counting these bytes counts the characters of valid UTF-8.
bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// For valid UTF-8 this is the character count: "aé" has 3 bytes and gives 2.
std::uint64_t count_leads(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) n += is_lead(c) ? 1 : 0;
  return n;
}

// The longest prefix of `s` of at most `limit` bytes that ends on a character boundary.
std::size_t cut_at(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  // `s[cut]` is the first byte left out, so stepping back while it is a continuation byte keeps a
  // character whole. With limit 1024 and a 2-byte character in bytes 1023–1024, `s[1024]` is a
  // continuation byte, so the cut is 1023.
  std::size_t cut = limit;
  while (cut > 0 && !is_lead(s[cut])) --cut;
  return cut;
}

}  // namespace

// The children's sums must already be correct; a hidden node adds 0 of its own.
void Sequence::recompute(std::uint32_t n) {
  Node& x = nodes_[n];
  x.count = size_of(x.left, false) + size_of(x.right, false) + own_size(x, false);
  x.bytes = size_of(x.left, true) + size_of(x.right, true) + own_size(x, true);
}

// Lifts `n` above its parent `p`, which must exist, and moves `n`'s inner child `b` over to `p`,
// which keeps the in-order sequence unchanged.
void Sequence::rotate_up(std::uint32_t n) {
  std::uint32_t p = nodes_[n].parent;
  std::uint32_t g = nodes_[p].parent;
  if (nodes_[p].left == n) {
    std::uint32_t b = nodes_[n].right;
    nodes_[p].left = b;
    if (b != nil) nodes_[b].parent = p;
    nodes_[n].right = p;
  } else {
    std::uint32_t b = nodes_[n].left;
    nodes_[p].right = b;
    if (b != nil) nodes_[b].parent = p;
    nodes_[n].left = p;
  }
  nodes_[p].parent = n;
  nodes_[n].parent = g;
  if (g == nil) {
    root_ = n;
  } else if (nodes_[g].left == p) {
    nodes_[g].left = n;
  } else {
    nodes_[g].right = n;
  }
  // `p` is now `n`'s child, so its sums must be recomputed before `n`'s. The total of the subtree
  // does not change, so nodes above `g` stay correct.
  recompute(p);
  recompute(n);
}

const Sequence::CounterIndex* Sequence::counters_of(const ActorId& actor) const {
  auto it = actor_slot_.find(actor);
  return it == actor_slot_.end() ? nullptr : &by_actor_[it->second].second;
}

// The returned pointer points into `by_actor_`, so it stops being valid once a later call adds an
// actor and the vector regrows.
Sequence::CounterIndex* Sequence::counters_of(const ActorId& actor, bool create) {
  auto it = actor_slot_.find(actor);
  if (it != actor_slot_.end()) return &by_actor_[it->second].second;
  if (!create) return nullptr;
  actor_slot_.emplace(actor, static_cast<std::uint32_t>(by_actor_.size()));
  by_actor_.emplace_back(actor, CounterIndex{});
  return &by_actor_.back().second;
}

// Returns false only when `id` falls inside a run already indexed for its actor. A counter at or
// past the end of the last run is appended, which keeps the list sorted.
bool Sequence::add_to_index(const OpId& id, std::uint32_t node) {
  CounterIndex& v = *counters_of(id.actor, true);
  if (v.empty() || v.back().first + nodes_[v.back().second].run <= id.counter) {
    v.emplace_back(id.counter, node);
    return true;
  }
  // Out of order only for hand-made or hostile changes and for splitting a run; still kept
  // correct, including ids that fall inside a run.
  auto it = std::upper_bound(v.begin(), v.end(), id.counter,
                             [](std::uint64_t c, const auto& e) { return c < e.first; });
  // The entry just before `id` covers it, so `id` already exists.
  if (it != v.begin() && std::prev(it)->first + nodes_[std::prev(it)->second].run > id.counter) return false;
  v.insert(it, {id.counter, node});
  return true;
}

// If the entry at or before `first` covers it, no id is free. Otherwise the gap up to the next
// entry is free. With entries at 10 (run 5) and 20, first 16 and count 10, the result is 4 (ids
// 16–19).
std::uint64_t Sequence::free_ids(const OpId& first, std::uint64_t count) const {
  const CounterIndex* v = counters_of(first.actor);
  if (!v || v->empty()) return count;
  auto it = std::upper_bound(v->begin(), v->end(), first.counter,
                             [](std::uint64_t c, const auto& e) { return c < e.first; });
  if (it != v->begin() && std::prev(it)->first + nodes_[std::prev(it)->second].run > first.counter) return 0;
  if (it == v->end()) return count;
  return std::min(count, it->first - first.counter);
}

// Used only while building: it indexes without any check or ordering, and it sets no links.
// `build_finish` sorts the indexes and links the nodes.
std::uint32_t Sequence::append_node(const OpId& id, std::uint64_t run, std::uint64_t off, std::uint32_t len,
                                    bool visible) {
  auto n = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.id = id;
  node.run = run;
  node.off = off;
  node.len = len;
  node.visible = visible;
  // xorshift: the shape of the tree only affects speed, never the order of elements.
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  node.prio = rng_;
  node.count = own_size(node, false);
  node.bytes = own_size(node, true);
  nodes_.push_back(node);
  counters_of(id.actor, true)->emplace_back(id.counter, n);
  return n;
}

// The id is claimed before anything is pushed, so a duplicate returns nil and leaves `nodes_`
// unchanged. `n` is the index that `push_back` gives the node.
std::uint32_t Sequence::new_node(const OpId& id, std::uint64_t run, std::uint64_t off, std::uint32_t len,
                                 bool visible) {
  auto n = static_cast<std::uint32_t>(nodes_.size());
  if (!add_to_index(id, n)) return nil;
  Node node;
  node.id = id;
  node.run = run;
  node.off = off;
  node.len = len;
  node.visible = visible;
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  node.prio = rng_;
  node.count = own_size(node, false);
  node.bytes = own_size(node, true);
  nodes_.push_back(node);
  return n;
}

// Negative deltas are cast to unsigned and wrap around, so adding them subtracts.
void Sequence::add_up(std::uint32_t from, std::int64_t count, std::int64_t bytes) {
  for (std::uint32_t p = from; p != nil; p = nodes_[p].parent) {
    nodes_[p].count += static_cast<std::uint64_t>(count);
    nodes_[p].bytes += static_cast<std::uint64_t>(bytes);
  }
}

// `n` must be detached and already hold its own sums. A nil `after` puts it at the head.
void Sequence::link_after(std::uint32_t after, std::uint32_t n) {
  // The in-order successor position of `after` is its right subtree's leftmost slot.
  if (root_ == nil) {
    root_ = n;
    return;
  }
  std::uint32_t at;
  bool as_left;
  // The head: the left slot of the leftmost node.
  if (after == nil) {
    at = root_;
    while (nodes_[at].left != nil) at = nodes_[at].left;
    as_left = true;
  } else if (nodes_[after].right == nil) {
    at = after;
    as_left = false;
  } else {
    at = nodes_[after].right;
    while (nodes_[at].left != nil) at = nodes_[at].left;
    as_left = true;
  }
  (as_left ? nodes_[at].left : nodes_[at].right) = n;
  nodes_[n].parent = at;
  // All of `n`'s new ancestors grow by its sums. Each rotation that follows recomputes only the
  // two nodes it swaps, and `n` rises while its priority exceeds its parent's, which restores heap
  // order.
  add_up(at, static_cast<std::int64_t>(nodes_[n].count), static_cast<std::int64_t>(nodes_[n].bytes));
  while (nodes_[n].parent != nil && nodes_[nodes_[n].parent].prio < nodes_[n].prio) rotate_up(n);
}

// `len == run` means every character is one byte. Otherwise the leads are scanned: for "aéb" (len
// 4, run 3) and k=2, the leads are at 0, 1 and 3, so the result is 3.
std::uint64_t Sequence::byte_offset(const Node& x, std::uint64_t k) const {
  if (x.len == 0) return 0;
  if (x.len == x.run || k == 0) return k;
  if (k >= x.run) return x.len;
  const char* p = store_.data() + x.off;
  std::uint64_t seen = 0;
  for (std::uint64_t b = 0; b < x.len; ++b) {
    if (is_lead(p[b]) && seen++ == k) return b;
  }
  return x.len;
}

// Counts the leads in bytes 0..b. For "aéb" and b=2 (inside é), "aé" has 2 leads, so the result is
// element 1.
std::uint64_t Sequence::element_of_byte(const Node& x, std::uint64_t b) const {
  if (x.len == x.run) return b;
  return count_leads(std::string_view(store_).substr(x.off, b + 1)) - 1;
}

// Every value is read from `x` before `new_node`, whose `push_back` can reallocate `nodes_` and
// leave `x` dangling. For a run 10..14 and k=2, the head keeps 10..11 and the tail is 12..14.
std::uint32_t Sequence::split(std::uint32_t node, std::uint64_t k) {
  Node& x = nodes_[node];
  const std::uint64_t boff = byte_offset(x, k);
  const OpId tail_id{x.id.counter + k, x.id.actor};
  const std::uint64_t tail_run = x.run - k;
  const std::uint64_t tail_off = x.off + boff;
  const auto tail_len = static_cast<std::uint32_t>(x.len - boff);
  const bool visible = x.visible;
  x.run = k;
  x.len = static_cast<std::uint32_t>(boff);
  // The tail leaves this node's subtree sums until it is linked back in right after it.
  if (visible) add_up(node, -static_cast<std::int64_t>(tail_run), -static_cast<std::int64_t>(tail_len));
  // The head's run was shortened first, so the index sees the tail's first counter as free.
  std::uint32_t tail = new_node(tail_id, tail_run, tail_off, tail_len, visible);
  // `link_after` adds the tail's sums back under the nodes that just lost them.
  link_after(node, tail);
  return tail;
}

std::uint32_t Sequence::first_node() const {
  if (root_ == nil) return nil;
  std::uint32_t x = root_;
  while (nodes_[x].left != nil) x = nodes_[x].left;
  return x;
}

bool Sequence::place(const OpId& ref, const OpId& id, std::uint32_t& after) {
  after = nil;
  if (!ref.is_null()) {
    after = find(ref);
    if (after == nil) return false;
    // `k` counts the elements of the run up to and including `ref`. For a run starting at 10 with
    // run 5 and ref 12, k=3, so the split makes `ref` end its node.
    const std::uint64_t k = ref.counter - nodes_[after].id.counter + 1;
    if (k < nodes_[after].run) split(after, k);
  }
  // A run is skipped whole or not at all: its ids grow along it, so comparing with its first
  // element decides as comparing with each would.
  std::uint32_t next = after == nil ? first_node() : successor(after);
  // Passes every node whose first id is greater than `id` and stops at the first smaller one.
  while (next != nil && id < nodes_[next].id) {
    after = next;
    next = successor(next);
  }
  return true;
}

std::uint32_t Sequence::integrate(const OpId& ref, const OpId& id, std::string_view bytes) {
  // Checks the id before `place`, because `place` can split a run.
  if (bytes.empty() || bytes.size() > 4 || free_ids(id, 1) == 0) return nil;
  std::uint32_t after;
  if (!place(ref, id, after)) return nil;
  const std::uint64_t off = store_.size();
  store_.append(bytes);
  std::uint32_t n = new_node(id, 1, off, static_cast<std::uint32_t>(bytes.size()), true);
  if (n != nil) link_after(after, n);
  return n;
}

std::uint64_t Sequence::integrate_text(const OpId& ref, const OpId& first, std::string_view utf8) {
  // The characters up to the first malformed one, and no further than the ids that are free.
  std::size_t size = 0;
  std::uint64_t chars = 0;
  // Counts only whole characters. It stops at a byte that `sequence_length` rejects (0) or at a
  // character cut off by the end of the input.
  while (size < utf8.size()) {
    std::size_t len = vesk_base::utf8::sequence_length(static_cast<unsigned char>(utf8[size]));
    if (len == 0 || size + len > utf8.size()) break;
    size += len;
    ++chars;
  }
  const std::uint64_t free = free_ids(first, chars);
  if (free == 0) return 0;
  // Fewer ids are free, so the byte size is taken again for only the first `free` characters,
  // which the scan above has already checked.
  if (free < chars) {
    size = 0;
    for (std::uint64_t c = 0; c < free; ++c)
      size += vesk_base::utf8::sequence_length(static_cast<unsigned char>(utf8[size]));
  }
  utf8 = utf8.substr(0, size);
  std::uint32_t after;
  if (!place(ref, first, after)) return 0;
  std::uint64_t counter = first.counter;
  // Typing at the end of a run (the next id, right after its last element, its bytes last in the
  // store) grows that run instead of adding a node. Not while folded: a run must not mix elements
  // the folded order knows with elements it does not.
  if (after != nil && fold_.empty()) {
    Node& a = nodes_[after];
    if (a.visible && a.len > 0 && a.len < max_run_bytes && a.id.actor == first.actor &&
        a.id.counter + a.run == first.counter && a.off + a.len == store_.size()) {
      // Growth is limited so the run stays at `max_run_bytes` or below: with a.len 1000, at most
      // 24 bytes are added, cut on a character boundary.
      const std::size_t cut = cut_at(utf8, max_run_bytes - a.len);
      const std::uint64_t n = count_leads(utf8.substr(0, cut));
      store_.append(utf8.substr(0, cut));
      a.len += static_cast<std::uint32_t>(cut);
      a.run += n;
      add_up(after, static_cast<std::int64_t>(n), static_cast<std::int64_t>(cut));
      utf8.remove_prefix(cut);
      counter += n;
    }
  }
  // Each remaining piece goes right after the one before. Their ids are consecutive, so no RGA
  // search is needed between them.
  while (!utf8.empty()) {
    const std::size_t cut = cut_at(utf8, max_run_bytes);
    const std::uint64_t n = count_leads(utf8.substr(0, cut));
    const std::uint64_t off = store_.size();
    store_.append(utf8.substr(0, cut));
    std::uint32_t node = new_node({counter, first.actor}, n, off, static_cast<std::uint32_t>(cut), true);
    if (node == nil) break;  // cannot happen: the ids were checked free
    link_after(after, node);
    after = node;
    counter += n;
    utf8.remove_prefix(cut);
  }
  // Counts the characters added to an existing run as well as those in new nodes.
  return counter - first.counter;
}

std::uint32_t Sequence::find(const OpId& id) const {
  const CounterIndex* v = counters_of(id.actor);
  if (!v || v->empty()) return nil;
  if (v->back().first <= id.counter)  // typing: the last run
    return id.counter - v->back().first < nodes_[v->back().second].run ? v->back().second : nil;
  // The last entry starting at or before the counter. It holds `id` only if its run reaches that
  // far.
  auto it = std::upper_bound(v->begin(), v->end(), id.counter,
                             [](std::uint64_t c, const auto& e) { return c < e.first; });
  if (it == v->begin()) return nil;
  --it;
  return id.counter - it->first < nodes_[it->second].run ? it->second : nil;
}

std::uint64_t Sequence::hide_range(const OpId& first, std::uint64_t count) {
  std::uint64_t hidden = 0;
  for (std::uint64_t done = 0; done < count;) {
    const OpId id{first.counter + done, first.actor};
    std::uint32_t n = find(id);
    // An unknown id is skipped one at a time.
    if (n == nil) {
      ++done;
      continue;
    }
    const std::uint64_t k = id.counter - nodes_[n].id.counter;
    // `k` is the id's position in the run. `take` runs to the end of the run or to the end of the
    // range, whichever comes first.
    const std::uint64_t take = std::min(nodes_[n].run - k, count - done);
    if (nodes_[n].visible) {
      // The first split makes `n` start at `id`, and the second cuts off what lies past the range.
      // With a run 10..19 and range 12 (count 3), 12..14 is hidden and 10..11 and 15..19 stay
      // visible.
      if (k > 0) n = split(n, k);
      if (take < nodes_[n].run) split(n, take);
      // The reference is taken only after the splits, which can reallocate `nodes_`.
      Node& x = nodes_[n];
      x.visible = false;
      add_up(n, -static_cast<std::int64_t>(x.run), -static_cast<std::int64_t>(x.len));
      hidden += take;
    }
    // A run that is already hidden is passed over whole.
    done += take;
  }
  return hidden;
}

std::uint32_t Sequence::build_append(const OpId& id, std::string_view bytes, bool visible,
                                     std::uint64_t run) {
  // A tombstone run carries no bytes.
  if (!visible) return append_node(id, run, 0, 0, false);
  std::uint32_t n = nil;
  std::uint64_t counter = id.counter;
  do {
    const std::size_t cut = cut_at(bytes, max_run_bytes);
    // Each piece covers at least one element, and its counters follow those of the piece before.
    const std::uint64_t chars = std::max<std::uint64_t>(1, count_leads(bytes.substr(0, cut)));
    n = append_node({counter, id.actor}, chars, store_.size(), static_cast<std::uint32_t>(cut), true);
    store_.append(bytes.substr(0, cut));
    counter += chars;
    bytes.remove_prefix(cut);
  } while (!bytes.empty());
  return n;
}

bool Sequence::build_finish() {
  // Two entries whose runs overlap mean a repeated id, so the load fails before any tree is built.
  for (auto& [actor, v] : by_actor_) {
    std::sort(v.begin(), v.end());
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i].first - v[i - 1].first < nodes_[v[i - 1].second].run) return false;
  }
  // Cartesian tree over the sequence order with the heap on priorities: one pass with a stack.
  std::vector<std::uint32_t> stack;
  // Append order is sequence order. The stack holds the right spine: popped nodes with lower
  // priority become `i`'s left subtree, `i` becomes the right child of the new top, and the bottom
  // of the stack is the root.
  for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
    std::uint32_t last = nil;
    while (!stack.empty() && nodes_[stack.back()].prio < nodes_[i].prio) {
      last = stack.back();
      stack.pop_back();
    }
    nodes_[i].left = last;
    if (last != nil) nodes_[last].parent = i;
    if (!stack.empty()) {
      nodes_[stack.back()].right = i;
      nodes_[i].parent = stack.back();
    }
    stack.push_back(i);
  }
  root_ = stack.empty() ? nil : stack.front();
  // Subtree sums, children before parents.
  std::vector<std::uint32_t> order;
  // Breadth-first from the root lists every parent before its children, so walking the list
  // backwards recomputes children first.
  order.reserve(nodes_.size());
  if (root_ != nil) order.push_back(root_);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& x = nodes_[order[i]];
    if (x.left != nil) order.push_back(x.left);
    if (x.right != nil) order.push_back(x.right);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) recompute(*it);
  return true;
}

// With no right child, it climbs while coming up from a right child. It returns nil past the last
// node.
std::uint32_t Sequence::successor(std::uint32_t n) const {
  if (nodes_[n].right != nil) {
    n = nodes_[n].right;
    while (nodes_[n].left != nil) n = nodes_[n].left;
    return n;
  }
  while (nodes_[n].parent != nil && nodes_[nodes_[n].parent].right == n) n = nodes_[n].parent;
  return nodes_[n].parent;
}

// Descends using `count`, so it enters only subtrees with something visible: the left subtree
// first, then the node itself, then the right.
std::uint32_t Sequence::first_visible_in(std::uint32_t n) const {
  while (n != nil && nodes_[n].count > 0) {
    if (size_of(nodes_[n].left, false) > 0) {
      n = nodes_[n].left;
    } else if (nodes_[n].visible) {
      return n;
    } else {
      n = nodes_[n].right;
    }
  }
  return nil;
}

std::uint32_t Sequence::next_visible(std::uint32_t n) const {
  // Subtrees without visible elements are skipped whole, so long tombstone runs cost log n.
  std::uint32_t r = first_visible_in(nodes_[n].right);
  if (r != nil) return r;
  // Only ancestors reached from their left child come after `n`, each followed by its right
  // subtree.
  while (nodes_[n].parent != nil) {
    std::uint32_t p = nodes_[n].parent;
    if (nodes_[p].left == n) {
      if (nodes_[p].visible) return p;
      r = first_visible_in(nodes_[p].right);
      if (r != nil) return r;
    }
    n = p;
  }
  return nil;
}

// Descends by subtree sums, with `base` gathering the units that come before. Hidden nodes have
// own size 0, so they are never returned. With a left sum of 5, own size 3 and offset 6, `x` holds
// the unit and `*start` is base+5.
std::uint32_t Sequence::locate(std::size_t offset, bool by_bytes, std::size_t* start) const {
  std::uint32_t x = root_;
  std::size_t base = 0;
  while (x != nil) {
    std::uint64_t left = size_of(nodes_[x].left, by_bytes);
    if (offset < left) {
      x = nodes_[x].left;
      continue;
    }
    offset -= left;
    base += left;
    std::uint64_t own = own_size(nodes_[x], by_bytes);
    if (offset < own) {
      if (start) *start = base;
      return x;
    }
    offset -= own;
    base += own;
    x = nodes_[x].right;
  }
  return nil;
}

std::uint32_t Sequence::visible_at(std::size_t offset, bool by_bytes) const {
  return locate(offset, by_bytes, nullptr);
}

// When counting bytes, `start` is rounded down to where the character begins: for a node at byte
// 100 holding "aéb", offset 102 gives k=1 and start 101.
Sequence::Element Sequence::element_at(std::size_t offset, bool by_bytes) const {
  Element e;
  std::size_t start = 0;
  std::uint32_t n = locate(offset, by_bytes, &start);
  if (n == nil) return e;
  const Node& x = nodes_[n];
  const std::uint64_t k = by_bytes ? element_of_byte(x, offset - start) : offset - start;
  e.found = true;
  e.id = {x.id.counter + k, x.id.actor};
  e.start = by_bytes ? start + byte_offset(x, k) : offset;
  return e;
}

void Sequence::append_text(std::string& out) const {
  out.reserve(out.size() + visible_bytes());
  std::vector<std::uint32_t> stack;
  std::uint32_t x = root_;
  while (x != nil || !stack.empty()) {
    // Subtrees with no visible element are skipped without a visit.
    while (x != nil && nodes_[x].count > 0) {
      stack.push_back(x);
      x = nodes_[x].left;
    }
    if (stack.empty()) break;
    x = stack.back();
    stack.pop_back();
    if (nodes_[x].visible) out.append(store_, nodes_[x].off, nodes_[x].len);
    x = nodes_[x].right;
  }
}

}  // namespace vesk_doc
