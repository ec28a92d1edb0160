// What a document remembers of every applied change to judge the next ones: per actor, the last
// counter each of its changes reached and the dependencies its changes named. From this alone
// it decides whether a change is honest about its causal past, identically on every replica.
// Owned by its Document; same thread rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vesk_doc/change.h"
#include "vesk_doc/types.h"
#include "vesk_doc/wire.h"

namespace vesk_doc {

class CausalIndex {
 public:
  // Number of changes of `actor` applied (they are always 1..n).
  std::uint64_t seq(const ActorId& actor) const;
  // The greatest counter used by changes 1..seq of `actor`; seq must be applied.
  std::uint64_t end(const ActorId& actor, std::uint64_t seq) const;
  // The greatest counter of every change known.
  std::uint64_t max_counter_seen() const { return max_end_; }

  // Why `change` must be refused, or nothing when it may be applied. Its predecessor and
  // dependencies must already be applied. The rules, each decided from the change's declared
  // causal past only, so that every replica decides alike:
  //  - start_op is exactly one above the greatest counter of its causal past (Lamport order;
  //    a change cannot jump its counters towards exhaustion);
  //  - every object, element and predecessor its operations name lies in its causal past, or
  //    earlier in the change itself.
  std::optional<std::string> check(const Change& change);
  // Records an applied change; its predecessor must be recorded.
  void add(const Change& change);
  // Whether every change in `ids` lies in the causal past of `change`, whose dependencies must
  // be applied.
  bool past_includes(const Change& change, std::span<const ChangeId> ids);
  // Per actor, the greatest counter of its changes.
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> latest_ends() const;

  // The whole index, for snapshots.
  void encode(std::string& out, wire::ActorTable& actors) const;
  // Reads what encode wrote; false on damage.
  bool decode(wire::Reader& r, std::span<const ActorId> actors);

 private:
  // Consecutive changes whose ends rise by the same step (one-character changes while typing
  // rise by one, a run of record edits by their width).
  struct EndRun {
    std::uint64_t seq = 0, end = 0, count = 0, step = 0;
  };
  struct Merge {
    std::uint64_t seq = 0;
    std::uint32_t first = 0, count = 0;  // into deps
  };
  struct Actor {
    std::uint64_t seq = 0;
    std::vector<EndRun> ends;
    std::vector<Merge> merges;  // changes that named dependencies besides their predecessor
    std::vector<ChangeId> deps;
    // Per other actor, a counter known to lie in the causal past of this actor's latest
    // change: a shortcut that only ever proves membership, never refutes it.
    std::unordered_map<ActorId, std::uint64_t, ActorIdHash> known;
  };
  struct Need {
    ActorId actor;
    std::uint64_t counter = 0;
  };

  const Actor* find(const ActorId& actor) const;
  bool in_past(const Change& change, Actor& self, std::vector<Need>& needs);

  std::unordered_map<ActorId, Actor, ActorIdHash> actors_;
  std::uint64_t max_end_ = 0;
};

}  // namespace vesk_doc
