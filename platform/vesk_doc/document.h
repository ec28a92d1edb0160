// The shared document: a CRDT tree of maps, lists and text objects with scalar leaves, edited
// locally and merged with other replicas' changes. Owned by one holder (the application's UI
// thread, or a PersistentDocument) and touched by one thread at a time.
// Map keys are multi-value registers read by their greatest operation id; lists and text are
// RGA sequences. Local writes collect into a pending change that commit() seals.
// Changes from other replicas are judged before they apply (see CausalIndex): a dishonest one
// is refused, reported through take_refusals(), and skipped alike on every replica.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk_doc/causal.h"
#include "vesk_doc/change.h"
#include "vesk_doc/sequence.h"
#include "vesk_doc/types.h"

namespace vesk_doc {

// A change that was not applied because it breaks the rules every replica enforces.
struct Refusal {
  ChangeId id;
  std::string reason;
};

class Document {
 public:
  Document();  // a fresh random actor
  explicit Document(const ActorId& actor);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const ActorId& actor() const { return actor_; }
  // Writes as another actor from now on, continuing that actor's changes when the document holds
  // some (a store reusing the device's actor after loading its log). The caller must be that
  // actor's only writer. Refused with pending edits, and for reserved actors.
  std::expected<void, std::string> set_actor(const ActorId& actor);

  // --- Built-in changes. A genesis change creates objects that every replica must share (a
  // schema's fixed maps, lists and texts): it is built byte for byte alike everywhere, with an
  // actor derived from its operations (in the reserved range), sequence 1, no dependencies and
  // counters from 1. Since its ids are the smallest possible, any value written concurrently
  // by a real actor wins over it. Applying it twice is a no-op. Being derived from its content,
  // its actor cannot be claimed by another change, so any log may carry it.
  // The operations name the genesis's own objects with the zero actor; make_genesis names them
  // with the derived one.
  static Change make_genesis(std::vector<Op> ops);
  static bool is_genesis(const Change& change);
  // Actors whose first four bytes are zero: genesis changes only. No real actor uses them.
  static bool is_reserved_actor(const ActorId& actor);
  // The genesis changes this document holds (base state included).
  const std::vector<Change>& geneses() const { return geneses_; }

  // --- Reading. Missing keys, out-of-range indexes and unknown objects read as nothing.
  std::optional<ObjType> object_type(const ObjId& obj) const;
  // The winning value at a map key: the one with the greatest operation id.
  std::optional<Value> get(const ObjId& map, std::string_view key) const;
  // Every value concurrently held at a map key, winner last.
  std::vector<Value> get_all(const ObjId& map, std::string_view key) const;
  // Every value concurrently held at a map key with the operation that wrote it, winner last.
  struct KeyEntry {
    OpId id;
    Value value;
  };
  std::vector<KeyEntry> entries_at(const ObjId& map, std::string_view key) const;
  // Keys that hold a value, in byte order.
  std::vector<std::string> keys(const ObjId& map) const;
  std::optional<Value> get(const ObjId& list, std::size_t index) const;
  // The nested object at a key or index when it has the wanted type.
  std::optional<ObjId> get_object(const ObjId& map, std::string_view key, ObjType type) const;
  std::optional<ObjId> get_object(const ObjId& list, std::size_t index, ObjType type) const;
  // Lists: number of elements. Text: length in UTF-8 bytes. Other objects: 0.
  std::size_t length(const ObjId& obj) const;
  // Text: length in Unicode scalar values.
  std::size_t text_chars(const ObjId& text) const;
  // The whole text; empty for anything that is not a text object. Cached between writes.
  const std::string& text(const ObjId& text) const;

  // --- Writing. Each call adds operations to the pending local change. Every write checks that
  // what it produces can be read back by any replica: keys and strings must be UTF-8 and not
  // larger than the limits below, and counters must not run out; long edits are split into
  // several operations and changes. A refused write changes nothing.
  static constexpr std::size_t max_key_bytes = 64u << 10;
  static constexpr std::size_t max_string_bytes = 16u << 20;
  std::expected<void, std::string> put(const ObjId& map, std::string_view key, Scalar value);
  std::expected<ObjId, std::string> put_object(const ObjId& map, std::string_view key,
                                                ObjType type);
  std::expected<void, std::string> delete_key(const ObjId& map, std::string_view key);
  // index may equal the length (append).
  std::expected<void, std::string> insert(const ObjId& list, std::size_t index, Scalar value);
  std::expected<ObjId, std::string> insert_object(const ObjId& list, std::size_t index,
                                                   ObjType type);
  std::expected<void, std::string> delete_at(const ObjId& list, std::size_t index);
  // Text edit in UTF-8 byte offsets: both ends of the deleted range must fall on character
  // boundaries and `insert` must be valid UTF-8; otherwise nothing changes and an error returns.
  std::expected<void, std::string> splice_text(const ObjId& text, std::size_t pos,
                                               std::size_t del, std::string_view insert);
  // The same edit in Unicode scalar values.
  std::expected<void, std::string> splice_text_chars(const ObjId& text, std::size_t pos,
                                                     std::size_t del, std::string_view insert);

  // --- Changes and merge.
  // Seals the pending local operations into one change; no-op when there are none.
  void commit();
  bool has_pending() const { return !pending_.ops.empty(); }
  // The changes that no other change depends on, sorted. Seals pending operations first.
  std::vector<ChangeId> heads();
  bool has_change(const ChangeId& id) const { return applied(id); }
  // Every applied change, in an order where dependencies come first. Seals pending first.
  const std::vector<Change>& changes();
  // The same without sealing pending edits first.
  const std::vector<Change>& applied_changes() const { return changes_; }
  // The applied changes that are not in the causal past of `heads` (heads this document does
  // not know are ignored, which only makes the answer larger). Seals pending first.
  std::vector<Change> changes_since(std::span<const ChangeId> heads);
  // Applies other replicas' changes in causal order, holding back those whose dependencies are
  // missing until they arrive; duplicates are ignored. Returns how many were applied now.
  std::size_t apply_changes(std::span<const Change> changes);
  std::size_t apply_changes(std::vector<Change>&& changes);
  std::size_t merge(Document& other);
  // The applied change holding operation `id`, and the operation; nothing for a change this
  // document knows only through its base state, or an unknown id.
  const Change* change_of(const OpId& id) const;
  const Op* op_at(const OpId& id) const;
  // Whether the change holding operation `a` lies in the causal past of the one holding `b` (the
  // same change counts, when `a` comes first in it); nothing when either change is not held.
  std::optional<bool> precedes(const OpId& a, const OpId& b) const;
  // Changes held back for missing dependencies.
  std::size_t pending_count() const { return waiting_.size(); }
  // Held-back changes, for a snapshot that must keep them.
  std::vector<Change> waiting_changes() const;
  // Changes refused since the last call, in the order they were judged.
  std::vector<Refusal> take_refusals() { return std::exchange(refusals_, {}); }
  bool is_refused(const ChangeId& id) const { return refused_.contains(id); }
  // The number of changes of `actor` applied (they are always 1..n).
  std::uint64_t applied_seq(const ActorId& actor) const { return index_.seq(actor); }
  // Whether a held-back change depends on a change of `actor` after `seq`: some replica has
  // seen more of that actor than this document holds.
  bool waits_for(const ActorId& actor, std::uint64_t seq) const;
  // The actors of the changes that held-back changes wait for and that are not held back
  // themselves: what no replica has provided yet. Sorted.
  std::vector<ActorId> missing_dependencies() const;

  // --- Whole-document save and load. A document with its full history saves in the record
  // format of the workspace logs; one loaded from a state saves its state (see below).
  std::string save();
  // Reads either form.
  static std::expected<Document, std::string> load(std::span<const std::uint8_t> bytes,
                                                   const ActorId& actor = ActorId::random());

  // --- State: the document as it stands (objects, values, element order with tombstones kept
  // as runs, the causal index, the changes still held back) without the changes that built it.
  // Loading a state costs about the size of the document, not of its history. A document loaded
  // from a state knows only the changes applied after it: changes(), changes_since() and merge()
  // cover those alone.
  void encode_state(std::string& out);
  static std::expected<Document, std::string> decode_state(std::span<const std::uint8_t> bytes,
                                                           const ActorId& actor);
  bool has_base() const { return has_base_; }
  // Whether the state this document was loaded from turned out damaged when its folded
  // tombstones were needed: its visible content is kept, some tombstones are lost.
  bool state_damaged() const { return state_damaged_; }

  // Monotonic counter bumped by every applied local or remote operation; lets a reader
  // skip work when nothing changed.
  std::uint64_t revision() const { return revision_; }

 private:
  struct MapEntry {
    OpId id;
    Value value;
  };
  struct Object {
    ObjType type = ObjType::Map;
    std::map<std::string, std::vector<MapEntry>, std::less<>> entries;  // maps
    Sequence seq;                                                        // lists and text
    std::unordered_map<std::uint32_t, Value> values;                     // list elements
    mutable std::string text_cache;
    mutable bool text_cache_valid = false;
  };

  const Object* object(const ObjId& id) const;
  Object* object(const ObjId& id);
  std::expected<Object*, std::string> writable(const ObjId& id, ObjType type);
  OpId next_op_id() const { return {max_op_ + 1, actor_}; }
  std::expected<void, std::string> apply_local(Op op);
  void apply_op(const Op& op, std::uint64_t counter, const ActorId& actor);
  // Changes of one actor are applied in sequence order, so the applied ones are a prefix.
  bool applied(const ChangeId& id) const { return id.seq <= index_.seq(id.actor); }
  void record(const Change& c);
  void apply_ready(Change&& c);
  std::size_t apply_one(Change&& c);
  void refuse(Change&& c, std::string reason);
  std::expected<void, std::string> splice(const ObjId& text, std::size_t pos, std::size_t del,
                                          std::string_view insert, bool by_bytes);
  std::expected<void, std::string> check_scalar(const Scalar& value) const;
  static bool is_state(std::span<const std::uint8_t> bytes);
  class StateReader;

  ActorId actor_;
  std::unordered_map<ObjId, std::unique_ptr<Object>, OpIdHash> objects_;
  std::uint64_t max_op_ = 0;
  std::uint64_t revision_ = 0;

  Change pending_;
  std::size_t pending_bytes_ = 0;  // estimated encoded size of pending_
  // The applied changes since the base state (all of them when there is none).
  std::vector<Change> changes_;
  // Per actor, the index in changes_ of its change number seq at [seq - 1 - base].
  struct ActorChanges {
    std::uint64_t base = 0;  // changes of this actor covered by the base state
    std::vector<std::uint32_t> at;
  };
  std::unordered_map<ActorId, ActorChanges, ActorIdHash> by_actor_;
  CausalIndex index_;
  std::vector<ChangeId> heads_;  // sorted
  bool has_base_ = false;
  std::vector<Change> geneses_;
  std::unordered_set<ChangeId, ChangeIdHash> refused_;
  // Tombstones of sequences loaded from a state stay folded until needed: by a change that
  // does not have the state in its past (its insertions may fall between tombstones), or by an
  // insertion after an element that is not a node. What the state covered, per actor:
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> fold_cover_;
  std::vector<ChangeId> fold_heads_;
  std::vector<ActorId> fold_actors_;  // the state's actor table, which the folds refer to
  std::size_t folded_ = 0;
  bool state_damaged_ = false;
  std::optional<std::vector<Sequence::FoldRun>> parse_fold(const std::string& bytes) const;
  void unfold(Object& o);
  void unfold_all();
  std::vector<Refusal> refusals_;

  // Held-back changes, each with the number of dependencies it still waits for.
  struct Waiting {
    Change change;
    std::size_t missing = 0;
  };
  // While a large batch is applied: how many sequence nodes it adds to each list or text,
  // so that objects can size their storage once, even those the batch itself creates.
  std::unordered_map<ObjId, std::size_t, OpIdHash> growth_hint_;
  std::unordered_map<ChangeId, Waiting, ChangeIdHash> waiting_;
  std::unordered_map<ChangeId, std::vector<ChangeId>, ChangeIdHash> waiters_;
};

}  // namespace vesk_doc
