// The shared document: a CRDT tree of maps, lists and text objects with scalar leaves, edited
// locally and merged with other replicas' changes. Owned by one holder (the application's UI
// thread, or a PersistentDocument) and touched by one thread at a time.
// Map keys are multi-value registers read by their greatest operation id; lists and text are
// RGA sequences. Local writes collect into a pending change that commit() seals.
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
#include <vector>

#include "vesk_doc/change.h"
#include "vesk_doc/sequence.h"
#include "vesk_doc/types.h"

namespace vesk_doc {

class Document {
 public:
  Document();  // a fresh random actor
  explicit Document(const ActorId& actor);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const ActorId& actor() const { return actor_; }

  // --- Reading. Missing keys, out-of-range indexes and unknown objects read as nothing.
  std::optional<ObjType> object_type(const ObjId& obj) const;
  // The winning value at a map key: the one with the greatest operation id.
  std::optional<Value> get(const ObjId& map, std::string_view key) const;
  // Every value concurrently held at a map key, winner last.
  std::vector<Value> get_all(const ObjId& map, std::string_view key) const;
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

  // --- Writing. Each call adds operations to the pending local change.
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
  // The applied changes that are not in the causal past of `heads` (heads this document does
  // not know are ignored, which only makes the answer larger). Seals pending first.
  std::vector<Change> changes_since(std::span<const ChangeId> heads);
  // Applies other replicas' changes in causal order, holding back those whose dependencies are
  // missing until they arrive; duplicates are ignored. Returns how many were applied now.
  std::size_t apply_changes(std::span<const Change> changes);
  std::size_t apply_changes(std::vector<Change>&& changes);
  std::size_t merge(Document& other);
  // Changes held back for missing dependencies.
  std::size_t pending_count() const { return waiting_.size(); }

  // --- Whole-document save and load, in the same record format as the workspace logs.
  std::string save();
  static std::expected<Document, std::string> load(std::span<const std::uint8_t> bytes,
                                                   const ActorId& actor = ActorId::random());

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
  void apply_local(Op op);
  void apply_op(const Op& op, std::uint64_t counter, const ActorId& actor);
  // Changes of one actor are applied in sequence order, so the applied ones are a prefix.
  bool applied(const ChangeId& id) const {
    auto it = clock_.find(id.actor);
    return it != clock_.end() && id.seq <= it->second;
  }
  void record(const Change& c);
  void apply_ready(Change&& c);
  std::size_t apply_one(Change&& c);
  std::expected<void, std::string> splice(const ObjId& text, std::size_t pos, std::size_t del,
                                          std::string_view insert, bool by_bytes);

  ActorId actor_;
  std::unordered_map<ObjId, std::unique_ptr<Object>, OpIdHash> objects_;
  std::uint64_t max_op_ = 0;
  std::uint64_t revision_ = 0;

  Change pending_;
  std::vector<Change> changes_;
  // Per actor, the index in changes_ of its change number seq at [seq - 1].
  std::unordered_map<ActorId, std::vector<std::uint32_t>, ActorIdHash> by_actor_;
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> clock_;
  std::vector<ChangeId> heads_;  // sorted

  // Held-back changes, each with the number of dependencies it still waits for.
  struct Waiting {
    Change change;
    std::size_t missing = 0;
  };
  // While a large batch is applied: how many sequence elements it adds to each list or text,
  // so that objects can size their storage once, even those the batch itself creates.
  std::unordered_map<ObjId, std::size_t, OpIdHash> growth_hint_;
  std::unordered_map<ChangeId, Waiting, ChangeIdHash> waiting_;
  std::unordered_map<ChangeId, std::vector<ChangeId>, ChangeIdHash> waiters_;
};

}  // namespace vesk_doc
