#include "vesk_doc/sequence.h"

#include <algorithm>
#include <cstring>

namespace vesk_doc {

void Sequence::recompute(std::uint32_t n) {
  Node& x = nodes_[n];
  x.count = size_of(x.left, false) + size_of(x.right, false) + (x.visible ? 1 : 0);
  x.bytes = size_of(x.left, true) + size_of(x.right, true) + (x.visible ? x.len : 0);
}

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
  recompute(p);
  recompute(n);
}

const Sequence::CounterIndex* Sequence::counters_of(const ActorId& actor) const {
  auto it = actor_slot_.find(actor);
  return it == actor_slot_.end() ? nullptr : &by_actor_[it->second].second;
}

Sequence::CounterIndex* Sequence::counters_of(const ActorId& actor, bool create) {
  auto it = actor_slot_.find(actor);
  if (it != actor_slot_.end()) return &by_actor_[it->second].second;
  if (!create) return nullptr;
  actor_slot_.emplace(actor, static_cast<std::uint32_t>(by_actor_.size()));
  by_actor_.emplace_back(actor, CounterIndex{});
  return &by_actor_.back().second;
}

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
  if (it != v.begin() && std::prev(it)->first + nodes_[std::prev(it)->second].run > id.counter) return false;
  v.insert(it, {id.counter, node});
  return true;
}

std::uint32_t Sequence::new_node(const OpId& id, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 4) return nil;
  auto n = static_cast<std::uint32_t>(nodes_.size());
  if (!add_to_index(id, n)) return nil;
  Node node;
  node.id = id;
  std::memcpy(node.utf8, bytes.data(), bytes.size());
  node.len = static_cast<std::uint8_t>(bytes.size());
  // xorshift: the shape of the tree only affects speed, never the order of elements.
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  node.prio = rng_;
  node.count = 1;
  node.bytes = node.len;
  nodes_.push_back(node);
  return n;
}

void Sequence::link_after(std::uint32_t after, std::uint32_t n) {
  // The in-order successor position of `after` is its right subtree's leftmost slot.
  if (root_ == nil) {
    root_ = n;
    return;
  }
  std::uint32_t at;
  bool as_left;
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
  for (std::uint32_t p = at; p != nil; p = nodes_[p].parent) {
    nodes_[p].count += nodes_[n].count;
    nodes_[p].bytes += nodes_[n].bytes;
  }
  while (nodes_[n].parent != nil && nodes_[nodes_[n].parent].prio < nodes_[n].prio) rotate_up(n);
}

std::uint32_t Sequence::insert_after_node(std::uint32_t after, const OpId& id,
                                          std::string_view bytes) {
  std::uint32_t n = new_node(id, bytes);
  if (n != nil) link_after(after, n);
  return n;
}

std::uint32_t Sequence::split_run(std::uint32_t node, std::uint64_t counter) {
  const std::uint64_t first = nodes_[node].id.counter;
  const std::uint64_t run = nodes_[node].run;
  if (counter + 1 >= first + run) return node;
  const std::uint64_t keep = counter - first + 1;
  nodes_[node].run = keep;
  std::uint32_t tail = new_node({counter + 1, nodes_[node].id.actor}, "\x01");
  nodes_[tail].run = run - keep;
  nodes_[tail].visible = false;
  nodes_[tail].count = 0;
  nodes_[tail].bytes = 0;
  link_after(node, tail);
  return node;
}

std::uint32_t Sequence::integrate(const OpId& ref, const OpId& id, std::string_view bytes) {
  std::uint32_t after = nil;
  if (!ref.is_null()) {
    after = find(ref);
    if (after == nil) return nil;
    if (nodes_[after].run > 1) after = split_run(after, ref.counter);
  }
  std::uint32_t next = after == nil ? (root_ == nil ? nil : [&] {
    std::uint32_t x = root_;
    while (nodes_[x].left != nil) x = nodes_[x].left;
    return x;
  }())
                                    : successor(after);
  while (next != nil && id < nodes_[next].id) {
    after = next;
    next = successor(next);
  }
  return insert_after_node(after, id, bytes);
}

std::uint32_t Sequence::find(const OpId& id) const {
  const CounterIndex* v = counters_of(id.actor);
  if (!v || v->empty()) return nil;
  if (v->back().first == id.counter) return v->back().second;  // typing: the last character
  auto it = std::upper_bound(v->begin(), v->end(), id.counter,
                             [](std::uint64_t c, const auto& e) { return c < e.first; });
  if (it == v->begin()) return nil;
  --it;
  return it->first + nodes_[it->second].run > id.counter ? it->second : nil;
}

std::uint32_t Sequence::build_append(const OpId& id, std::string_view bytes, bool visible,
                                     std::uint64_t run) {
  auto n = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.id = id;
  node.len = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 4));
  std::memcpy(node.utf8, bytes.data(), node.len);
  node.visible = visible;
  node.run = visible ? 1 : run;
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  node.prio = rng_;
  nodes_.push_back(node);
  counters_of(id.actor, true)->emplace_back(id.counter, n);
  return n;
}

bool Sequence::build_finish() {
  for (auto& [actor, v] : by_actor_) {
    std::sort(v.begin(), v.end());
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i - 1].first + nodes_[v[i - 1].second].run > v[i].first) return false;
  }
  // Cartesian tree over the sequence order with the heap on priorities: one pass with a stack.
  std::vector<std::uint32_t> stack;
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

bool Sequence::hide(std::uint32_t n) {
  if (!nodes_[n].visible) return false;
  nodes_[n].visible = false;
  std::uint8_t len = nodes_[n].len;
  for (std::uint32_t p = n; p != nil; p = nodes_[p].parent) {
    nodes_[p].count -= 1;
    nodes_[p].bytes -= len;
  }
  return true;
}

std::uint32_t Sequence::successor(std::uint32_t n) const {
  if (nodes_[n].right != nil) {
    n = nodes_[n].right;
    while (nodes_[n].left != nil) n = nodes_[n].left;
    return n;
  }
  while (nodes_[n].parent != nil && nodes_[nodes_[n].parent].right == n) n = nodes_[n].parent;
  return nodes_[n].parent;
}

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

std::uint32_t Sequence::visible_at(std::size_t offset, bool by_bytes, std::size_t* start) const {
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
    std::uint64_t own = nodes_[x].visible ? (by_bytes ? nodes_[x].len : 1) : 0;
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

void Sequence::append_text(std::string& out) const {
  out.reserve(out.size() + visible_bytes());
  std::vector<std::uint32_t> stack;
  std::uint32_t x = root_;
  while (x != nil || !stack.empty()) {
    while (x != nil && nodes_[x].count > 0) {
      stack.push_back(x);
      x = nodes_[x].left;
    }
    if (stack.empty()) break;
    x = stack.back();
    stack.pop_back();
    if (nodes_[x].visible) out.append(nodes_[x].utf8, nodes_[x].len);
    x = nodes_[x].right;
  }
}

}  // namespace vesk_doc
