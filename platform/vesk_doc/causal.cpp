#include "vesk_doc/causal.h"

#include <algorithm>

#include <fmt/format.h>

namespace vesk_doc {

const CausalIndex::Actor* CausalIndex::find(const ActorId& actor) const {
  auto it = actors_.find(actor);
  return it == actors_.end() ? nullptr : &it->second;
}

std::uint64_t CausalIndex::seq(const ActorId& actor) const {
  const Actor* a = find(actor);
  return a ? a->seq : 0;
}

namespace {

template <class Runs>
std::uint64_t end_in(const Runs& ends, std::uint64_t seq) {
  auto it = std::upper_bound(ends.begin(), ends.end(), seq,
                             [](std::uint64_t s, const auto& r) { return s < r.seq; });
  if (it == ends.begin()) return 0;
  --it;
  return it->end + (seq - it->seq) * it->step;
}

}  // namespace

std::uint64_t CausalIndex::end(const ActorId& actor, std::uint64_t seq) const {
  const Actor* a = find(actor);
  if (!a || seq == 0 || seq > a->seq) return 0;
  return end_in(a->ends, seq);
}

void CausalIndex::add(const Change& c) {
  Actor& a = actors_[c.actor];
  const std::uint64_t e = c.start_op + c.width() - 1;
  EndRun* last = a.ends.empty() ? nullptr : &a.ends.back();
  if (last && last->seq + last->count == c.seq && last->count == 1 && e >= last->end) {
    last->step = e - last->end;
    last->count = 2;
  } else if (last && last->seq + last->count == c.seq && last->count > 1 &&
             e == last->end + last->count * last->step) {
    ++last->count;
  } else {
    a.ends.push_back({c.seq, e, 1, 0});
  }
  a.seq = c.seq;
  max_end_ = std::max(max_end_, e);
  if (c.deps.empty()) return;
  a.merges.push_back({c.seq, static_cast<std::uint32_t>(a.deps.size()),
                      static_cast<std::uint32_t>(c.deps.size())});
  a.deps.insert(a.deps.end(), c.deps.begin(), c.deps.end());
  for (const auto& d : c.deps) {
    if (d.actor == c.actor) continue;
    std::uint64_t& k = a.known[d.actor];
    k = std::max(k, end(d.actor, d.seq));
  }
}

bool CausalIndex::past_includes(const Change& c, std::span<const ChangeId> ids) {
  std::vector<Need> needs;
  for (const auto& id : ids) {
    if (id.actor == c.actor) {
      if (id.seq >= c.seq) return false;
      continue;
    }
    if (seq(id.actor) < id.seq) return false;
    needs.push_back({id.actor, end(id.actor, id.seq)});
  }
  return needs.empty() || in_past(c, actors_[c.actor], needs);
}

std::unordered_map<ActorId, std::uint64_t, ActorIdHash> CausalIndex::latest_ends() const {
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> out;
  for (const auto& [id, a] : actors_)
    if (a.seq > 0) out.emplace(id, end_in(a.ends, a.seq));
  return out;
}

std::optional<std::string> CausalIndex::check(const Change& c) {
  if (c.seq != seq(c.actor) + 1) return "its predecessor is missing";
  std::uint64_t past_end = c.seq > 1 ? end(c.actor, c.seq - 1) : 0;
  for (const auto& d : c.deps) {
    if (seq(d.actor) < d.seq) return "a dependency is missing";
    past_end = std::max(past_end, end(d.actor, d.seq));
  }
  if (c.start_op != past_end + 1)
    return fmt::format("its counters start at {} where its causal past ends at {}", c.start_op, past_end);

  // Ids of the change's own actor are in its past or earlier in the change exactly when they are
  // below the counter of the operation naming them; other actors' ids must be below start_op
  // and are then looked up in the causal past.
  std::vector<Need> needs;
  std::uint64_t k = c.start_op;
  auto named = [&](const OpId& id) {
    if (id.counter == 0) return true;  // the root object, or the head of a sequence
    if (id.actor == c.actor) return id.counter < k;
    if (id.counter >= c.start_op) return false;
    for (auto& n : needs) {
      if (n.actor == id.actor) {
        n.counter = std::max(n.counter, id.counter);
        return true;
      }
    }
    needs.push_back({id.actor, id.counter});
    return true;
  };
  for (const auto& op : c.ops) {
    if (!named(op.obj)) return "an operation names an object outside its causal past";
    if ((op.kind == OpKind::Insert || op.kind == OpKind::InsertText) && !named(op.ref))
      return "an insertion names an element outside its causal past";
    for (const auto& p : op.pred)
      if (!named(p)) return "an operation names a predecessor outside its causal past";
    k += op.width();
  }
  if (!needs.empty() && !in_past(c, actors_[c.actor], needs))
    return "an operation names an object, element or predecessor outside its causal past";
  return std::nullopt;
}

bool CausalIndex::in_past(const Change& c, Actor& self, std::vector<Need>& needs) {
  auto resolve = [&](const ActorId& actor, std::uint64_t counter) {
    std::erase_if(needs, [&](const Need& n) { return n.actor == actor && n.counter <= counter; });
  };
  // Looked up per need: an actor's shortcuts grow with the number of actors it has met.
  auto resolve_known = [&](const Actor& a) {
    std::erase_if(needs, [&](const Need& n) {
      auto it = a.known.find(n.actor);
      return it != a.known.end() && n.counter <= it->second;
    });
  };
  resolve_known(self);
  if (needs.empty()) return true;
  // What is proven below is remembered as this actor's shortcuts, however it was proven, so that
  // the next change naming the same objects (the next keystroke) needs no walk.
  const std::vector<Need> wanted = needs;
  auto remember = [&] {
    for (const auto& n : wanted) {
      std::uint64_t& k = self.known[n.actor];
      k = std::max(k, n.counter);
    }
  };
  for (const auto& d : c.deps) resolve(d.actor, end(d.actor, d.seq));
  if (needs.empty()) return remember(), true;

  // Walk the causal past backwards. The past of a change is a prefix of each actor's changes, so
  // one number per actor says what is covered; and an actor's changes only need visiting where
  // they named dependencies. Counters give the pruning: nothing in the past of a change
  // reaches its own counters, so a change ending below every wanted counter leads nowhere.
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> covered;
  std::vector<ChangeId> stack(c.deps.begin(), c.deps.end());
  if (c.seq > 1) stack.push_back({c.actor, c.seq - 1});
  auto lowest = [&] {
    std::uint64_t m = UINT64_MAX;
    for (const auto& n : needs) m = std::min(m, n.counter);
    return m;
  };
  std::uint64_t min_counter = lowest();
  while (!stack.empty() && !needs.empty()) {
    ChangeId d = stack.back();
    stack.pop_back();
    std::uint64_t& cov = covered[d.actor];
    if (d.seq <= cov) continue;
    const std::uint64_t lo = cov;
    cov = d.seq;
    const Actor* a = find(d.actor);
    if (!a) continue;
    const std::uint64_t e = end_in(a->ends, d.seq);
    if (e < min_counter) continue;
    std::size_t before = needs.size();
    resolve(d.actor, e);
    if (d.seq == a->seq) resolve_known(*a);
    if (needs.empty()) break;
    if (needs.size() != before) min_counter = lowest();
    auto it = std::upper_bound(a->merges.begin(), a->merges.end(), d.seq,
                               [](std::uint64_t s, const Merge& m) { return s < m.seq; });
    while (it != a->merges.begin()) {
      --it;
      if (it->seq <= lo || end_in(a->ends, it->seq) < min_counter) break;
      for (std::uint32_t i = 0; i < it->count; ++i) stack.push_back(a->deps[it->first + i]);
    }
  }
  if (!needs.empty()) return false;
  remember();
  for (const auto& [actor, s] : covered) {
    if (actor == c.actor) continue;
    std::uint64_t& k = self.known[actor];
    k = std::max(k, end(actor, s));
  }
  return true;
}

void CausalIndex::encode(std::string& out, wire::ActorTable& table) const {
  using wire::put_varint;
  put_varint(out, actors_.size());
  for (const auto& [id, a] : actors_) {
    put_varint(out, table.index(id));
    put_varint(out, a.seq);
    put_varint(out, a.ends.size());
    for (const auto& r : a.ends) {
      put_varint(out, r.seq);
      put_varint(out, r.end);
      put_varint(out, r.count);
      put_varint(out, r.step);
    }
    put_varint(out, a.merges.size());
    for (const auto& m : a.merges) {
      put_varint(out, m.seq);
      put_varint(out, m.count);
      for (std::uint32_t i = 0; i < m.count; ++i) {
        put_varint(out, table.index(a.deps[m.first + i].actor));
        put_varint(out, a.deps[m.first + i].seq);
      }
    }
  }
}

bool CausalIndex::decode(wire::Reader& r, std::span<const ActorId> actors) {
  actors_.clear();
  max_end_ = 0;
  auto actor_at = [&](ActorId& out) {
    std::uint64_t i = r.varint();
    if (i >= actors.size()) return r.fail(), false;
    out = actors[static_cast<std::size_t>(i)];
    return true;
  };
  std::size_t n = r.count(4);
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    ActorId id;
    if (!actor_at(id)) break;
    Actor& a = actors_[id];
    a.seq = r.varint();
    std::size_t n_ends = r.count(4);
    a.ends.reserve(n_ends);
    std::uint64_t next_seq = 1;
    for (std::size_t k = 0; k < n_ends && r.ok(); ++k) {
      EndRun run;
      run.seq = r.varint();
      run.end = r.varint();
      run.count = r.varint();
      run.step = r.varint();
      // Runs must tile 1..seq exactly, or end() would read outside them, and stay below the
      // counter limit.
      if (run.seq != next_seq || run.count == 0 || run.count > a.seq - run.seq + 1) return false;
      if (run.end >= max_counter || (run.step > 0 && (run.count - 1) > (max_counter - 1 - run.end) / run.step))
        return false;
      next_seq += run.count;
      max_end_ = std::max(max_end_, run.end + (run.count - 1) * run.step);
      a.ends.push_back(run);
    }
    if (next_seq != a.seq + 1) return false;
    std::size_t n_merges = r.count(2);
    a.merges.reserve(n_merges);
    for (std::size_t k = 0; k < n_merges && r.ok(); ++k) {
      Merge m;
      m.seq = r.varint();
      if (m.seq == 0 || m.seq > a.seq || (!a.merges.empty() && a.merges.back().seq >= m.seq)) return false;
      std::size_t deps = r.count(2);
      m.first = static_cast<std::uint32_t>(a.deps.size());
      m.count = static_cast<std::uint32_t>(deps);
      for (std::size_t j = 0; j < deps && r.ok(); ++j) {
        ChangeId d;
        actor_at(d.actor);
        d.seq = r.varint();
        a.deps.push_back(d);
      }
      a.merges.push_back(m);
    }
  }
  if (!r.ok()) return false;
  // Every dependency must name a change the index holds.
  for (const auto& [id, a] : actors_)
    for (const auto& d : a.deps)
      if (d.seq == 0 || seq(d.actor) < d.seq) return false;
  return true;
}

}  // namespace vesk_doc
