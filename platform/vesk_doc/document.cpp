/*
 * Holds the replicated document and turns local edits and received changes into it. Objects live
 * in objects_, keyed by the id of the operation that created them. Maps keep, per key, their
 * surviving values in ascending operation-id order, so the last one wins; lists and text keep a
 * Sequence of elements. Local writes build an Op, apply it at once through apply_local and collect
 * it in pending_, which commit seals into a Change that depends on the current heads. Received
 * changes pass through apply_one, which holds those missing a dependency in waiting_ and refuses
 * those that can never apply; apply_ready applies ready ones and releases whatever waited on them.
 */
#include "vesk_doc/document.h"

#include <algorithm>

#include "vesk_base/utf8.h"
#include "vesk_doc/log_format.h"

namespace vesk_doc {

namespace {

// Only used for error texts such as "object is a list, not a map"; a value outside the three named
// types reads as "object".
const char* type_name(ObjType t) {
  switch (t) {
    case ObjType::Map: return "map";
    case ObjType::List: return "list";
    case ObjType::Text: return "text";
  }
  return "object";
}

// List elements carry no bytes of their own; one byte of weight keeps the byte sums meaningful.
constexpr std::string_view list_weight = "\x01";

}  // namespace

// Each default-constructed document writes under a freshly generated actor.
Document::Document() : Document(ActorId::random()) {}

// The root map exists from construction, so writes to ROOT need no creating operation.
Document::Document(const ActorId& actor) : actor_(actor) {
  auto root = std::make_unique<Object>();
  root->type = ObjType::Map;
  objects_.emplace(ROOT, std::move(root));
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const Document::Object* Document::object(const ObjId& id) const {
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second.get();
}

Document::Object* Document::object(const ObjId& id) {
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second.get();
}

std::expected<Document::Object*, std::string> Document::writable(const ObjId& id, ObjType type) {
  Object* o = object(id);
  if (!o) return std::unexpected(std::string("no such object in the document"));
  if (o->type != type)
    return std::unexpected(std::string("object is a ") + type_name(o->type) + ", not a " +
                           type_name(type));
  return o;
}

// --- Reading --------------------------------------------------------------------------------

std::optional<ObjType> Document::object_type(const ObjId& obj) const {
  const Object* o = object(obj);
  if (!o) return std::nullopt;
  return o->type;
}

// Returns the winning value only: entries are kept in ascending id order, so the last entry is the
// winner. A key whose entry list is empty counts as absent.
std::optional<Value> Document::get(const ObjId& map, std::string_view key) const {
  const Object* o = object(map);
  if (!o || o->type != ObjType::Map) return std::nullopt;
  auto it = o->entries.find(key);
  if (it == o->entries.end() || it->second.empty()) return std::nullopt;
  return it->second.back().value;
}

// All concurrent values of the key, in ascending id order; the last one is what get returns.
std::vector<Value> Document::get_all(const ObjId& map, std::string_view key) const {
  std::vector<Value> out;
  const Object* o = object(map);
  if (!o || o->type != ObjType::Map) return out;
  auto it = o->entries.find(key);
  if (it == o->entries.end()) return out;
  for (const auto& e : it->second) out.push_back(e.value);
  return out;
}

std::vector<Document::KeyEntry> Document::entries_at(const ObjId& map, std::string_view key) const {
  std::vector<KeyEntry> out;
  const Object* o = object(map);
  if (!o || o->type != ObjType::Map) return out;
  auto it = o->entries.find(key);
  if (it == o->entries.end()) return out;
  for (const auto& e : it->second) out.push_back({e.id, e.value});
  return out;
}

// Keys whose entry list has become empty are left out.
std::vector<std::string> Document::keys(const ObjId& map) const {
  std::vector<std::string> out;
  const Object* o = object(map);
  if (!o || o->type != ObjType::Map) return out;
  for (const auto& [k, v] : o->entries)
    if (!v.empty()) out.push_back(k);
  return out;
}

// Indexes by visible element, not by byte, so tombstoned elements are skipped. An index past the
// end gives nil and so nullopt.
std::optional<Value> Document::get(const ObjId& list, std::size_t index) const {
  const Object* o = object(list);
  if (!o || o->type != ObjType::List) return std::nullopt;
  std::uint32_t n = o->seq.visible_at(index, false);
  if (n == Sequence::nil) return std::nullopt;
  auto it = o->values.find(n);
  if (it == o->values.end()) return std::nullopt;
  return it->second;
}

// Gives nothing when the winning value is a scalar or an object of another type.
std::optional<ObjId> Document::get_object(const ObjId& map, std::string_view key,
                                          ObjType type) const {
  auto v = get(map, key);
  if (!v) return std::nullopt;
  const auto* ref = std::get_if<ObjRef>(&*v);
  if (!ref || ref->type != type) return std::nullopt;
  return ref->id;
}

std::optional<ObjId> Document::get_object(const ObjId& list, std::size_t index,
                                          ObjType type) const {
  auto v = get(list, index);
  if (!v) return std::nullopt;
  const auto* ref = std::get_if<ObjRef>(&*v);
  if (!ref || ref->type != type) return std::nullopt;
  return ref->id;
}

// A list's length counts elements and a text's length counts bytes; maps and unknown ids give 0.
std::size_t Document::length(const ObjId& obj) const {
  const Object* o = object(obj);
  if (!o) return 0;
  if (o->type == ObjType::List) return o->seq.visible_count();
  if (o->type == ObjType::Text) return o->seq.visible_bytes();
  return 0;
}

// One element per character, so this counts characters, unlike length, which counts bytes.
std::size_t Document::text_chars(const ObjId& text) const {
  const Object* o = object(text);
  if (!o || o->type != ObjType::Text) return 0;
  return o->seq.visible_count();
}

// The string is rebuilt from the sequence only after an InsertText, Remove or unfold has marked it
// stale. The returned reference points at the cache, whose content changes on the next rebuild.
const std::string& Document::text(const ObjId& text) const {
  static const std::string empty;
  const Object* o = object(text);
  if (!o || o->type != ObjType::Text) return empty;
  if (!o->text_cache_valid) {
    o->text_cache.clear();
    o->seq.append_text(o->text_cache);
    o->text_cache_valid = true;
  }
  return o->text_cache;
}

// --- Applying operations --------------------------------------------------------------------

void Document::apply_op(const Op& op, std::uint64_t counter, const ActorId& actor) {
  // Operations that do not fit the document (unknown object, wrong kind, reused id) are
  // skipped. Only a corrupt or hostile change can contain them, and since an op may only refer
  // to its causal past, every replica skips the same ones.
  Object* o = object(op.obj);
  if (!o) return;
  // This id also becomes the id of any object the operation creates.
  const OpId id{counter, actor};
  // Fails only when an object with this id already exists; the operation is then skipped.
  auto make_value = [&](const NewValue& v, Value& out) -> bool {
    if (const auto* t = std::get_if<ObjType>(&v)) {
      if (objects_.contains(id)) return false;
      auto child = std::make_unique<Object>();
      child->type = *t;
      // During a large apply_changes batch, the node count gathered for this object is reserved up
      // front.
      if (!growth_hint_.empty() && *t != ObjType::Map) {
        if (auto h = growth_hint_.find(id); h != growth_hint_.end()) child->seq.reserve(h->second);
      }
      objects_.emplace(id, std::move(child));
      out = ObjRef{id, *t};
      return true;
    }
    std::visit(
        [&](const auto& x) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, ObjType>) out = x;
        },
        v);
    return true;
  };

  switch (op.kind) {
    case OpKind::Put:
    case OpKind::Delete: {
      if (o->type != ObjType::Map) return;
      Value value;
      if (op.kind == OpKind::Put && !make_value(op.value, value)) return;
      // A Delete of a key with no entries changes nothing, but it still counts as a revision.
      auto it = o->entries.find(op.key);
      if (it == o->entries.end()) {
        if (op.kind == OpKind::Delete) break;
        it = o->entries.emplace(op.key, std::vector<MapEntry>{}).first;
      }
      auto& entries = it->second;
      // Every value listed as a predecessor is dropped, so concurrent values the writer did not
      // see survive beside the new one.
      if (!op.pred.empty()) {
        std::erase_if(entries, [&](const MapEntry& e) {
          return std::find(op.pred.begin(), op.pred.end(), e.id) != op.pred.end();
        });
      }
      if (op.kind == OpKind::Put) {
        // Kept in ascending id order: the winner is always the last entry.
        auto pos = std::upper_bound(entries.begin(), entries.end(), id,
                                    [](const OpId& a, const MapEntry& e) { return a < e.id; });
        entries.insert(pos, MapEntry{id, std::move(value)});
      }
      if (entries.empty()) o->entries.erase(it);
      break;
    }
    case OpKind::Insert: {
      if (o->type != ObjType::List) return;
      // A folded sequence may not hold the reference element in node form, so it is unfolded
      // before the lookups below.
      if (o->seq.folded() && !op.ref.is_null() && o->seq.find(op.ref) == Sequence::nil) unfold(*o);
      // An insertion whose id is already present is a duplicate and is ignored.
      if (o->seq.find(id) != Sequence::nil) return;
      if (!op.ref.is_null() && o->seq.find(op.ref) == Sequence::nil) return;
      Value value;
      if (!make_value(op.value, value)) return;
      // No value is stored when the sequence does not take the element.
      std::uint32_t n = o->seq.integrate(op.ref, id, list_weight);
      if (n != Sequence::nil) o->values.emplace(n, std::move(value));
      break;
    }
    case OpKind::InsertText: {
      if (o->type != ObjType::Text) return;
      const auto* text = std::get_if<std::string>(&op.value);
      if (!text) return;
      if (o->seq.folded() && !op.ref.is_null() && o->seq.find(op.ref) == Sequence::nil) unfold(*o);
      o->seq.integrate_text(op.ref, id, *text);
      o->text_cache_valid = false;
      break;
    }
    case OpKind::Remove: {
      if (o->type == ObjType::Map) return;
      // Consecutive ids are tombstoned as one range, so that removing a long text cuts each
      // run it covers at most twice. Hiding is the same in any order.
      const std::vector<OpId>* targets = &op.pred;
      // Sorting by actor, then counter, brings each actor's consecutive ids together. For example,
      // (A,6),(B,2),(A,5),(A,7) becomes hide_range((A,5), 3) and hide_range((B,2), 1).
      std::vector<OpId> sorted;
      if (!std::is_sorted(op.pred.begin(), op.pred.end(), [](const OpId& a, const OpId& b) {
            return a.actor < b.actor || (a.actor == b.actor && a.counter < b.counter);
          })) {
        sorted = op.pred;
        std::sort(sorted.begin(), sorted.end(), [](const OpId& a, const OpId& b) {
          return a.actor < b.actor || (a.actor == b.actor && a.counter < b.counter);
        });
        targets = &sorted;
      }
      for (std::size_t i = 0; i < targets->size();) {
        const OpId& first = (*targets)[i];
        std::size_t j = i + 1;
        while (j < targets->size() && (*targets)[j].actor == first.actor &&
               (*targets)[j].counter == first.counter + (j - i))
          ++j;
        o->seq.hide_range(first, j - i);
        // Ids repeated in the list are skipped, so each is hidden once.
        i = j;
        while (i < targets->size() && (*targets)[i] == (*targets)[i - 1]) ++i;
      }
      o->text_cache_valid = false;
      break;
    }
  }
  // Reached by every operation that passes the checks above; early returns leave the revision
  // unchanged.
  ++revision_;
}

namespace {

// What an operation may add to its change's encoding, at most: its fixed fields, its key and
// string, and each predecessor as a long counter and actor index.
std::size_t encoded_estimate(const Op& op) {
  // A deliberate overestimate: the fixed part and the 12 bytes per predecessor cover the worst
  // case of each field.
  std::size_t n = 48 + op.key.size() + 12 * op.pred.size();
  if (const auto* s = std::get_if<std::string>(&op.value)) n += s->size();
  return n;
}

// A local change is sealed early when it grows beyond this, so that every record stays far
// below what readers accept.
constexpr std::size_t max_local_change_bytes = 4u << 20;
// Long deletions and insertions are cut into operations of at most this many elements / bytes.
constexpr std::size_t max_local_preds = 1u << 16;
constexpr std::size_t max_local_text_bytes = 1u << 20;

}  // namespace

// Applies the operation at once with the next free counter and appends it to the pending change.
// For example, with max_op_ = 10, inserting "héllo" uses counters 11 to 15 and leaves max_op_ at
// 15.
std::expected<void, std::string> Document::apply_local(Op op) {
  const std::uint64_t width = op.width();
  // Written as a subtraction from the limit so that the check itself cannot overflow.
  if (width >= max_counter - 1 - max_op_)
    return std::unexpected(std::string("the document has used up its operation counters"));
  const std::size_t cost = encoded_estimate(op);
  // The current pending change is sealed before this operation would push it past the byte
  // estimate or the op count; a lone operation always starts a fresh change.
  if (!pending_.ops.empty() &&
      (pending_bytes_ + cost > max_local_change_bytes || pending_.ops.size() + 1 >= max_change_ops))
    commit();
  if (pending_.ops.empty()) pending_.start_op = max_op_ + 1;
  apply_op(op, max_op_ + 1, actor_);
  max_op_ += width;
  pending_bytes_ += cost;
  pending_.ops.push_back(std::move(op));
  return {};
}

// --- Writing --------------------------------------------------------------------------------

namespace {
// Moves each alternative of the Scalar into the matching alternative of NewValue.
NewValue to_new_value(Scalar s) {
  return std::visit([](auto&& v) -> NewValue { return std::move(v); }, std::move(s));
}
}  // namespace

namespace {

std::expected<void, std::string> check_key(std::string_view key) {
  if (key.size() > Document::max_key_bytes) return std::unexpected(std::string("key is too long"));
  if (!vesk_base::utf8::valid(key)) return std::unexpected(std::string("key is not valid UTF-8"));
  return {};
}

}  // namespace

// Only strings have limits; integers and booleans always pass.
std::expected<void, std::string> Document::check_scalar(const Scalar& value) const {
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (s->size() > max_string_bytes) return std::unexpected(std::string("string value is too long"));
    if (!vesk_base::utf8::valid(*s)) return std::unexpected(std::string("string value is not valid UTF-8"));
  }
  return {};
}

std::expected<void, std::string> Document::put(const ObjId& map, std::string_view key,
                                               Scalar value) {
  auto o = writable(map, ObjType::Map);
  if (!o) return std::unexpected(o.error());
  if (auto k = check_key(key); !k) return k;
  if (auto v = check_scalar(value); !v) return v;
  // Every current value of the key becomes a predecessor, so this put replaces all of them on
  // every replica that has seen them.
  Op op{OpKind::Put, map, std::string(key), {}, {}, to_new_value(std::move(value))};
  if (auto it = (*o)->entries.find(key); it != (*o)->entries.end())
    for (const auto& e : it->second) op.pred.push_back(e.id);
  return apply_local(std::move(op));
}

std::expected<ObjId, std::string> Document::put_object(const ObjId& map, std::string_view key,
                                                       ObjType type) {
  auto o = writable(map, ObjType::Map);
  if (!o) return std::unexpected(o.error());
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  Op op{OpKind::Put, map, std::string(key), {}, {}, type};
  if (auto it = (*o)->entries.find(key); it != (*o)->entries.end())
    for (const auto& e : it->second) op.pred.push_back(e.id);
  // Read before apply_local, because that call advances max_op_; the new object takes exactly this
  // id.
  ObjId id = next_op_id();
  if (auto r = apply_local(std::move(op)); !r) return std::unexpected(r.error());
  return id;
}

std::expected<void, std::string> Document::delete_key(const ObjId& map, std::string_view key) {
  auto o = writable(map, ObjType::Map);
  if (!o) return std::unexpected(o.error());
  auto it = (*o)->entries.find(key);
  // Deleting an absent key succeeds without writing anything.
  if (it == (*o)->entries.end()) return {};
  // The `false` only fills the value slot; Delete ignores it.
  Op op{OpKind::Delete, map, std::string(key), {}, {}, false};
  for (const auto& e : it->second) op.pred.push_back(e.id);
  return apply_local(std::move(op));
}

std::expected<void, std::string> Document::insert(const ObjId& list, std::size_t index,
                                                  Scalar value) {
  auto o = writable(list, ObjType::List);
  if (!o) return std::unexpected(o.error());
  if (index > (*o)->seq.visible_count()) return std::unexpected(std::string("list index out of range"));
  if (auto v = check_scalar(value); !v) return v;
  Op op{OpKind::Insert, list, {}, {}, {}, to_new_value(std::move(value))};
  // The new element goes after the visible element at index - 1; index 0 gives a null ref, meaning
  // the head of the list.
  if (index > 0) op.ref = (*o)->seq.id_of((*o)->seq.visible_at(index - 1, false));
  return apply_local(std::move(op));
}

std::expected<ObjId, std::string> Document::insert_object(const ObjId& list, std::size_t index,
                                                          ObjType type) {
  auto o = writable(list, ObjType::List);
  if (!o) return std::unexpected(o.error());
  if (index > (*o)->seq.visible_count()) return std::unexpected(std::string("list index out of range"));
  Op op{OpKind::Insert, list, {}, {}, {}, type};
  if (index > 0) op.ref = (*o)->seq.id_of((*o)->seq.visible_at(index - 1, false));
  ObjId id = next_op_id();
  if (auto r = apply_local(std::move(op)); !r) return std::unexpected(r.error());
  return id;
}

std::expected<void, std::string> Document::delete_at(const ObjId& list, std::size_t index) {
  auto o = writable(list, ObjType::List);
  if (!o) return std::unexpected(o.error());
  if (index >= (*o)->seq.visible_count()) return std::unexpected(std::string("list index out of range"));
  // The removal names the element's id, so a concurrent insertion next to it is unaffected.
  Op op{OpKind::Remove, list, {}, {}, {(*o)->seq.id_of((*o)->seq.visible_at(index, false))}, false};
  return apply_local(std::move(op));
}

std::expected<void, std::string> Document::splice_text(const ObjId& text, std::size_t pos,
                                                       std::size_t del, std::string_view insert) {
  return splice(text, pos, del, insert, true);
}

std::expected<void, std::string> Document::splice_text_chars(const ObjId& text, std::size_t pos,
                                                             std::size_t del,
                                                             std::string_view insert) {
  return splice(text, pos, del, insert, false);
}

// Positions count bytes when by_bytes is set and characters otherwise. Deletions run first, then
// the insertion, each split into operations small enough for one change.
std::expected<void, std::string> Document::splice(const ObjId& text, std::size_t pos,
                                                  std::size_t del, std::string_view insert,
                                                  bool by_bytes) {
  auto o = writable(text, ObjType::Text);
  if (!o) return std::unexpected(o.error());
  const Sequence& seq = (*o)->seq;
  std::size_t total = by_bytes ? seq.visible_bytes() : seq.visible_count();
  if (pos > total || del > total - pos)
    return std::unexpected(std::string("text range out of bounds"));
  if (!vesk_base::utf8::valid(insert)) return std::unexpected(std::string("inserted text is not valid UTF-8"));
  if (by_bytes) {
    // A byte offset equal to the total length is the end of the text and is always a boundary.
    for (std::size_t edge : {pos, pos + del}) {
      if (edge < total && seq.element_at(edge, true).start != edge)
        return std::unexpected(std::string("text offset is inside a character"));
    }
  }
  // The whole edit must fit in the counters before any of it is made.
  const std::size_t insert_chars = vesk_base::utf8::count_scalars(insert);
  // Each inserted character uses one counter, and each Remove chunk uses one. For example,
  // deleting 100,000 elements takes ceil(100,000 / 65,536) = 2 Remove operations.
  if (insert_chars + (del > 0 ? (del + max_local_preds - 1) / max_local_preds : 0) >=
      max_counter - 1 - max_op_)
    return std::unexpected(std::string("the document has used up its operation counters"));
  if (del > 0) {
    std::vector<OpId> targets;
    // The sequence reports runs of consecutive ids, which are expanded here into one id per
    // element.
    seq.visible_ids(pos, del, by_bytes, [&](const OpId& first, std::uint64_t count) {
      for (std::uint64_t k = 0; k < count; ++k) targets.push_back({first.counter + k, first.actor});
    });
    for (std::size_t i = 0; i < targets.size(); i += max_local_preds) {
      std::size_t end = std::min(targets.size(), i + max_local_preds);
      Op op{OpKind::Remove, text, {}, {}, {targets.begin() + static_cast<std::ptrdiff_t>(i),
                                            targets.begin() + static_cast<std::ptrdiff_t>(end)}, false};
      if (auto r = apply_local(std::move(op)); !r) return r;
    }
  }
  OpId ref;
  // Taken after the deletion: the visible element before `pos` is unchanged by it.
  if (!insert.empty() && pos > 0) ref = seq.element_at(pos - 1, by_bytes).id;
  while (!insert.empty()) {
    std::size_t cut = std::min(insert.size(), max_local_text_bytes);
    while (!vesk_base::utf8::is_boundary(insert, cut)) --cut;
    Op op{OpKind::InsertText, text, {}, ref, {}, std::string(insert.substr(0, cut))};
    if (auto r = apply_local(std::move(op)); !r) return r;
    // apply_local advanced max_op_ by the chunk's width, so max_op_ is the counter of its final
    // character, and the next chunk continues after it.
    ref = {max_op_, actor_};  // the last character just inserted
    insert.remove_prefix(cut);
  }
  return {};
}

// --- Changes ----------------------------------------------------------------------------------

void Document::apply_ready(Change&& first) {
  // Loading applies tens of thousands of changes one by one and almost none releases a held
  // change, so the queue is only allocated when something is actually released.
  std::vector<Change> queue;
  Change* c = &first;
  for (;;) {
    const ChangeId id = c->id();
    // index_.check gives a reason when the change cannot be applied; the change is then refused.
    if (auto why = index_.check(*c)) {
      refuse(std::move(*c), std::move(*why));
    } else {
      // Whether the change's causal past includes fold_heads_ is decided once, on the first
      // Insert, InsertText or Remove that hits a folded sequence. If it does not, every folded
      // sequence the change touches is unfolded before its operations are applied.
      if (folded_ > 0) {
        int after = -1;  // decided once, for the first operation on a folded sequence
        for (const auto& op : c->ops) {
          if (op.kind != OpKind::Insert && op.kind != OpKind::InsertText && op.kind != OpKind::Remove) continue;
          Object* o = object(op.obj);
          if (!o || !o->seq.folded()) continue;
          if (after < 0) after = index_.past_includes(*c, fold_heads_) ? 1 : 0;
          if (after == 0) unfold(*o);
        }
      }
      // The change's operations take consecutive counters from start_op, each advancing by its
      // width.
      std::uint64_t counter = c->start_op;
      for (const auto& op : c->ops) {
        apply_op(op, counter, c->actor);
        counter += op.width();
      }
      if (counter > 0) max_op_ = std::max(max_op_, counter - 1);
      // heads_ is kept sorted. The change's dependencies and its own predecessor stop being heads,
      // and the change itself becomes one.
      for (const auto& d : c->deps) {
        auto it = std::lower_bound(heads_.begin(), heads_.end(), d);
        if (it != heads_.end() && *it == d) heads_.erase(it);
      }
      if (c->seq > 1) {
        ChangeId prev{c->actor, c->seq - 1};
        auto it = std::lower_bound(heads_.begin(), heads_.end(), prev);
        if (it != heads_.end() && *it == prev) heads_.erase(it);
      }
      heads_.insert(std::lower_bound(heads_.begin(), heads_.end(), id), id);
      index_.add(*c);
      if (is_reserved_actor(c->actor)) geneses_.push_back(*c);
      record(*c);
      changes_.push_back(std::move(*c));

      // waiters_ maps a missing change to the changes waiting for it. Each waiting change counts
      // its missing dependencies and is queued once that count reaches zero.
      if (!waiters_.empty()) {
        auto w = waiters_.find(id);
        if (w != waiters_.end()) {
          std::vector<ChangeId> released = std::move(w->second);
          waiters_.erase(w);
          for (const auto& r : released) {
            auto it = waiting_.find(r);
            if (it == waiting_.end() || --it->second.missing > 0) continue;
            queue.push_back(std::move(it->second.change));
            waiting_.erase(it);
          }
        }
      }
    }
    if (queue.empty()) break;
    // Popped into `first`, which is already moved from, so the pointer stays valid while the
    // queue grows.
    first = std::move(queue.back());
    queue.pop_back();
    c = &first;
  }
}

// Refusal spreads through a worklist, so a long chain of dependents needs no recursion. refused_
// ensures each id is reported once.
void Document::refuse(Change&& c, std::string reason) {
  // Whatever waits for a refused change can never apply: it is refused too, now, rather than
  // held forever. Every replica refuses the same set, whatever the order of arrival.
  std::vector<std::pair<ChangeId, std::string>> todo{{c.id(), std::move(reason)}};
  while (!todo.empty()) {
    auto [id, why] = std::move(todo.back());
    todo.pop_back();
    if (!refused_.insert(id).second) continue;
    refusals_.push_back({id, std::move(why)});
    auto w = waiters_.find(id);
    if (w == waiters_.end()) continue;
    std::vector<ChangeId> dependents = std::move(w->second);
    waiters_.erase(w);
    for (const auto& d : dependents) {
      if (waiting_.erase(d) > 0) todo.emplace_back(d, "it depends on a refused change");
    }
  }
}

// Returns the number of changes applied, counting any held changes this one released; it returns 0
// when the change waits, is refused, is already known or has malformed counters. Malformed
// counters are dropped without being recorded as refused.
std::size_t Document::apply_one(Change&& c) {
  const ChangeId id = c.id();
  if (c.seq == 0 || c.start_op == 0 || c.start_op >= max_counter ||
      c.width() >= max_counter - c.start_op)
    return 0;
  if (applied(id) || (!waiting_.empty() && waiting_.contains(id)) ||
      (!refused_.empty() && refused_.contains(id)))
    return 0;
  // A reserved actor is accepted only on a change that equals the genesis rebuilt from its own
  // operations.
  if (is_reserved_actor(c.actor) && !is_genesis(c)) {
    refuse(std::move(c), "it claims a reserved actor");
    return 0;
  }

  std::vector<ChangeId> missing;
  bool depends_on_refused = false;
  // Collects dependencies not yet applied, each once. Depending on a refused change refuses this
  // one too.
  auto need = [&](const ChangeId& d) {
    if (applied(d)) return;
    if (!refused_.empty() && refused_.contains(d)) depends_on_refused = true;
    if (std::find(missing.begin(), missing.end(), d) == missing.end()) missing.push_back(d);
  };
  for (const auto& d : c.deps) need(d);
  if (c.seq > 1) need({c.actor, c.seq - 1});
  if (depends_on_refused) {
    refuse(std::move(c), "it depends on a refused change");
    return 0;
  }
  if (missing.empty()) {
    std::size_t before = changes_.size();
    apply_ready(std::move(c));
    return changes_.size() - before;
  }
  // Each missing dependency gets this id in its waiter list, and the missing count is what
  // apply_ready decrements.
  for (const auto& m : missing) waiters_[m].push_back(id);
  waiting_.emplace(id, Waiting{std::move(c), missing.size()});
  return 0;
}

// Lets by_actor_ find an actor's change with sequence number s at changes_[at[s - 1 - base]]. For
// example, if the first change recorded is seq 5, base becomes 4 and seq 7 sits at at[2]; this
// holds because an actor's changes are applied in seq order.
void Document::record(const Change& c) {
  ActorChanges& a = by_actor_[c.actor];
  // The first change recorded for an actor follows those the base state covers.
  if (a.at.empty()) a.base = c.seq - 1;
  a.at.push_back(static_cast<std::uint32_t>(changes_.size()));
}

std::size_t Document::apply_changes(std::span<const Change> changes) {
  return apply_changes(std::vector<Change>(changes.begin(), changes.end()));
}

// Pending local operations are sealed first, so that they sit in the history before the batch.
std::size_t Document::apply_changes(std::vector<Change>&& changes) {
  commit();
  // A batch (a workspace load, a merge) usually holds long runs of each actor's changes whose
  // first change waits for other actors. Taking the actors' runs in turns applies nearly all
  // of them directly; only what is truly missing a dependency goes to the waiting room.
  std::unordered_map<ActorId, std::vector<Change*>, ActorIdHash> runs;
  {
    // A log holds long runs of one actor's changes; remembering the last run skips a hash
    // lookup per change.
    const ActorId* last_actor = nullptr;
    std::vector<Change*>* last_run = nullptr;
    for (auto& c : changes) {
      if (!last_actor || !(*last_actor == c.actor)) {
        last_run = &runs[c.actor];
        last_actor = &c.actor;
      }
      last_run->push_back(&c);
    }
  }
  // Growing changes_ and the sequences' node arrays step by step would copy them and fault in
  // fresh pages at every doubling; a workspace load is large enough for that to dominate.
  changes_.reserve(changes_.size() + changes.size());
  // For large batches, the elements each object will gain are counted once, so sequences can
  // reserve before applying. Objects created during the batch pick up their count in apply_op; the
  // counts are cleared at the end.
  constexpr std::size_t large_batch = 1024;
  if (changes.size() >= large_batch) {
    const ObjId* last_obj = nullptr;
    std::size_t* last_count = nullptr;
    for (const auto& c : changes) {
      for (const auto& op : c.ops) {
        if (op.kind != OpKind::Insert && op.kind != OpKind::InsertText) continue;
        if (!last_obj || !(*last_obj == op.obj)) {
          last_count = &growth_hint_[op.obj];
          last_obj = &op.obj;
        }
        // Nodes, not elements: a text insertion becomes runs of at most max_run_bytes.
        const auto* text = std::get_if<std::string>(&op.value);
        *last_count += op.kind == OpKind::InsertText && text ? 1 + text->size() / Sequence::max_run_bytes : 1;
      }
    }
    for (const auto& [obj, more] : growth_hint_) {
      Object* o = object(obj);
      if (o && o->type != ObjType::Map) o->seq.reserve(more);
    }
  }
  std::vector<std::pair<std::vector<Change*>, std::size_t>> queues;
  queues.reserve(runs.size());
  for (auto& [actor, run] : runs) {
    auto by_seq = [](const Change* x, const Change* y) { return x->seq < y->seq; };
    // A stable sort keeps duplicates of one seq in their arrival order.
    if (!std::is_sorted(run.begin(), run.end(), by_seq))
      std::stable_sort(run.begin(), run.end(), by_seq);
    queues.emplace_back(std::move(run), 0);
  }
  auto is_ready = [&](const Change& c) {
    if (c.seq > 1 && !applied({c.actor, c.seq - 1})) return false;
    for (const auto& d : c.deps)
      if (!applied(d)) return false;
    return true;
  };
  std::size_t count = 0;
  // Rounds over the actors' queues: each queue advances while its next change is already applied
  // or ready, until a round makes no progress. Whatever remains goes through apply_one, which
  // parks it in the waiting room or refuses it.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto& [run, next] : queues) {
      while (next < run.size() && (applied(run[next]->id()) || is_ready(*run[next]))) {
        count += apply_one(std::move(*run[next++]));
        progress = true;
      }
    }
  }
  for (auto& [run, next] : queues)
    for (; next < run.size(); ++next) count += apply_one(std::move(*run[next]));
  growth_hint_.clear();
  return count;
}

// The operations are already in the document; this only gives them a change.
void Document::commit() {
  if (pending_.ops.empty()) return;
  Change c = std::move(pending_);
  pending_ = Change{};
  pending_bytes_ = 0;
  c.actor = actor_;
  // Depends on every current head except its own predecessor, which is implied. It therefore
  // covers them all and becomes the only head.
  c.seq = index_.seq(actor_) + 1;
  for (const auto& h : heads_)
    if (!(h.actor == actor_ && h.seq + 1 == c.seq)) c.deps.push_back(h);
  // The operations already took effect when they were made; only the bookkeeping remains.
  const ChangeId id = c.id();
  heads_.clear();
  heads_.push_back(id);
  index_.add(c);
  record(c);
  changes_.push_back(std::move(c));
}

std::vector<ChangeId> Document::heads() {
  commit();
  return heads_;
}

const std::vector<Change>& Document::changes() {
  commit();
  return changes_;
}

// Returns the changes not in the causal past of `heads`, in application order. Heads this document
// has not applied are ignored.
std::vector<Change> Document::changes_since(std::span<const ChangeId> heads) {
  commit();
  // The causal past of a set of changes is a prefix of every actor's sequence, because each
  // change implies its predecessor; so walking it needs one number per actor.
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> covered;
  std::vector<ChangeId> stack;
  for (const auto& h : heads)
    if (applied(h)) stack.push_back(h);
  while (!stack.empty()) {
    ChangeId h = stack.back();
    stack.pop_back();
    std::uint64_t& top = covered[h.actor];
    if (h.seq <= top) continue;
    std::uint64_t from = top;
    top = h.seq;
    const ActorChanges& a = by_actor_[h.actor];
    // Walks only the sequence numbers not yet covered for this actor, down to the first one
    // recorded.
    for (std::uint64_t s = h.seq; s > from && s > a.base; --s) {
      for (const auto& d : changes_[a.at[s - 1 - a.base]].deps) stack.push_back(d);
    }
  }
  std::vector<Change> out;
  for (const auto& c : changes_) {
    auto it = covered.find(c.actor);
    if (it == covered.end() || c.seq > it->second) out.push_back(c);
  }
  return out;
}

// Finds the change whose counter range holds the id. For example, with changes starting at 1
// (width 3) and at 10, counter 5 falls after the first change's range and gives nullptr.
const Change* Document::change_of(const OpId& id) const {
  auto a = by_actor_.find(id.actor);
  if (a == by_actor_.end() || a->second.at.empty()) return nullptr;
  // An actor's changes take rising counters: the last one starting at or below the id.
  const auto& at = a->second.at;
  auto it = std::upper_bound(at.begin(), at.end(), id.counter,
                             [&](std::uint64_t c, std::uint32_t i) { return c < changes_[i].start_op; });
  if (it == at.begin()) return nullptr;
  const Change& c = changes_[*std::prev(it)];
  return id.counter < c.start_op + c.width() ? &c : nullptr;
}

// Gives nullptr for a counter that belongs to a later character of a text insertion.
const Op* Document::op_at(const OpId& id) const {
  const Change* c = change_of(id);
  if (!c) return nullptr;
  std::uint64_t counter = c->start_op;
  for (const auto& op : c->ops) {
    if (id.counter == counter) return &op;
    counter += op.width();
    if (id.counter < counter) return nullptr;  // inside a text insertion: not an operation's own id
  }
  return nullptr;
}

// Tells whether the change holding `a` is in the causal past of the one holding `b`; nullopt when
// either is unknown. The walk answers true as soon as it reaches a change of `a`'s actor at or
// after `a`'s change, because that change's past includes it.
std::optional<bool> Document::precedes(const OpId& a, const OpId& b) const {
  const Change* ca = change_of(a);
  const Change* cb = change_of(b);
  if (!ca || !cb) return std::nullopt;
  if (ca == cb) return a.counter < b.counter;
  if (ca->actor == cb->actor) return ca->seq < cb->seq;
  // The past of a change is a prefix of every actor's changes: walked once per actor, down to
  // the base state.
  std::unordered_map<ActorId, std::uint64_t, ActorIdHash> covered;
  std::vector<ChangeId> stack(cb->deps.begin(), cb->deps.end());
  if (cb->seq > 1) stack.push_back({cb->actor, cb->seq - 1});
  while (!stack.empty()) {
    const ChangeId d = stack.back();
    stack.pop_back();
    if (d.actor == ca->actor && d.seq >= ca->seq) return true;
    std::uint64_t& top = covered[d.actor];
    if (d.seq <= top) continue;
    // Nothing in the past of a change reaches its counters: a change that ends below `a`'s
    // change leads nowhere.
    if (index_.end(d.actor, d.seq) < ca->start_op) continue;
    const std::uint64_t from = top;
    top = d.seq;
    auto it = by_actor_.find(d.actor);
    if (it == by_actor_.end()) continue;
    const ActorChanges& ac = it->second;
    for (std::uint64_t s = d.seq; s > from && s > ac.base && s - 1 - ac.base < ac.at.size(); --s)
      for (const auto& dep : changes_[ac.at[s - 1 - ac.base]].deps) stack.push_back(dep);
  }
  return false;
}

// Takes only what `other` holds beyond this document's heads; `other` is committed as a side
// effect.
std::size_t Document::merge(Document& other) {
  auto mine = heads();
  return apply_changes(other.changes_since(mine));
}

// A document with a base state saves as a state encoding; otherwise it saves as a log, a header
// followed by one record per change.
std::string Document::save() {
  commit();
  std::string out;
  if (has_base_) {
    encode_state(out);
    return out;
  }
  out = log::file_header();
  std::string payload;
  for (const auto& c : changes_) {
    payload.clear();
    encode_change(c, payload);
    log::append_record(out, payload);
  }
  return out;
}

// Log data that does not end cleanly is rejected with the byte offset where reading stopped.
std::expected<Document, std::string> Document::load(std::span<const std::uint8_t> bytes,
                                                    const ActorId& actor) {
  if (is_state(bytes)) return decode_state(bytes, actor);
  auto parsed = log::read_records(bytes, 0);
  if (parsed.stop != log::Stop::End)
    return std::unexpected("document data is damaged at byte " + std::to_string(parsed.end));
  Document doc(actor);
  doc.apply_changes(std::move(parsed.changes));
  return doc;
}

// The actor cannot change while operations are pending, since they were already applied under the
// current actor's counters.
std::expected<void, std::string> Document::set_actor(const ActorId& actor) {
  if (is_reserved_actor(actor)) return std::unexpected(std::string("reserved actor"));
  if (has_pending()) return std::unexpected(std::string("the document has uncommitted changes"));
  actor_ = actor;
  return {};
}

bool Document::is_reserved_actor(const ActorId& actor) {
  return actor.bytes[0] == 0 && actor.bytes[1] == 0 && actor.bytes[2] == 0 && actor.bytes[3] == 0;
}

// The genesis change's actor is derived from its own encoding. Only bytes 4 to 15 are written,
// leaving the first four as is_reserved_actor expects.
Change Document::make_genesis(std::vector<Op> ops) {
  Change c;
  c.seq = 1;
  c.start_op = 1;
  c.ops = std::move(ops);
  // The actor is a digest of the change written with a zero actor, so that a different
  // genesis (another schema, another version) never collides with this one.
  std::string bytes;
  encode_change(c, bytes);
  std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
  for (unsigned char b : bytes) {
    h1 = (h1 ^ b) * 0x100000001b3ull;
    h2 = (h2 ^ b) * 0x9E3779B97F4A7C15ull;
    h2 ^= h2 >> 29;
  }
  for (int i = 0; i < 8; ++i) c.actor.bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(h1 >> (8 * i));
  for (int i = 0; i < 4; ++i) c.actor.bytes[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(h2 >> (8 * i));
  // Self-references of the operations were written with the zero actor; name the real one.
  for (auto& op : c.ops) {
    // A null id (counter 0) is left as it is.
    auto fix = [&](OpId& id) {
      if (id.counter != 0 && id.actor == ActorId{}) id.actor = c.actor;
    };
    fix(op.obj);
    fix(op.ref);
    for (auto& p : op.pred) fix(p);
  }
  return c;
}

// Undoes the actor substitution and rebuilds the genesis; equality holds only when the actor is
// the digest of exactly these operations.
bool Document::is_genesis(const Change& c) {
  if (c.seq != 1 || c.start_op != 1 || !c.deps.empty() || !is_reserved_actor(c.actor)) return false;
  std::vector<Op> ops = c.ops;
  for (auto& op : ops) {
    auto unfix = [&](OpId& id) {
      if (id.actor == c.actor) id.actor = ActorId{};
    };
    unfix(op.obj);
    unfix(op.ref);
    for (auto& p : op.pred) unfix(p);
  }
  return make_genesis(std::move(ops)) == c;
}

// Rebuilds the full node form of a folded sequence. Ids covered by fold_cover_ count as part of
// the folded state, and remap gives each old node index its new index so that list values can be
// rekeyed.
void Document::unfold(Object& o) {
  std::vector<std::uint32_t> remap;
  auto runs = parse_fold(o.seq.fold_bytes());
  const bool ok = runs && o.seq.unfold(*runs,
      [&](const OpId& id) {
        auto it = fold_cover_.find(id.actor);
        return it != fold_cover_.end() && id.counter <= it->second;
      },
      remap);
  // Counted down even on failure, since the sequence leaves the folded state either way.
  --folded_;
  if (!ok) {
    // Only a damaged state gets here: its visible elements stay, its tombstones of this object
    // are lost, and the holder is told.
    o.seq.set_fold({});
    state_damaged_ = true;
    return;
  }
  if (!o.values.empty()) {
    std::unordered_map<std::uint32_t, Value> moved;
    moved.reserve(o.values.size());
    for (auto& [n, v] : o.values) moved.emplace(remap[n], std::move(v));
    o.values = std::move(moved);
  }
  o.text_cache_valid = false;
}

void Document::unfold_all() {
  if (folded_ == 0) return;
  for (auto& [id, o] : objects_)
    if (o->seq.folded()) unfold(*o);
}

// Copies of the held changes, sorted by id.
std::vector<Change> Document::waiting_changes() const {
  std::vector<Change> out;
  out.reserve(waiting_.size());
  for (const auto& [id, w] : waiting_) out.push_back(w.change);
  std::sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return a.id() < b.id(); });
  return out;
}

// True when a change of `actor` with a sequence number above `seq` is needed by a held change.
bool Document::waits_for(const ActorId& actor, std::uint64_t seq) const {
  for (const auto& [id, list] : waiters_)
    if (id.actor == actor && id.seq > seq) return true;
  return false;
}

// Keys of waiters_ that are neither applied nor held are the changes no one has delivered yet;
// their actors are returned sorted, each once.
std::vector<ActorId> Document::missing_dependencies() const {
  std::vector<ActorId> out;
  for (const auto& [id, list] : waiters_)
    if (!applied(id) && !waiting_.contains(id)) out.push_back(id.actor);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vesk_doc
