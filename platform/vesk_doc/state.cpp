// Document state encoding: the document as it stands, for snapshots. Format (version 1), all
// integers LEB128 varints, an op id written as counter then actor index:
//   magic "VESKSTA1", actor count, actors (16 bytes each), max_op, heads (actor index, seq),
//   causal index, objects, held-back changes, genesis changes (each an encoded change).
// An object: op id (counter 0 = the root), type; a map: keys, each with its concurrent values
// (op id, value); a list or text: first its visible elements in order (text characters with
// consecutive ids as one run of UTF-8, list elements one by one with their values), then its
// whole order when it holds tombstones: runs of consecutive ids, each visible or hidden, with
// a length. A loader builds the visible elements and may leave the order folded until needed.
#include <algorithm>
#include <cstring>

#include "vesk_base/utf8.h"
#include "vesk_doc/document.h"
#include "vesk_doc/wire.h"

namespace vesk_doc {


namespace {

// The eight bytes that open every snapshot, with no terminator, so sizeof gives 8; is_state
// compares them and decode_state skips exactly that many before reading the body.
constexpr char state_magic[8] = {'V', 'E', 'S', 'K', 'S', 'T', 'A', '1'};
// Given to build_append as the content of every list element, so each list element is built from a
// single byte where a text run supplies its UTF-8.
constexpr std::string_view list_weight = "\x01";

// The byte before each encoded value; put_value writes it and StateReader::value reads it. Tags 4
// to 6 are followed by the op id of a nested object instead of a scalar, and the numbers are part
// of the stored format.
enum Tag : std::uint8_t { TagString = 0, TagInt = 1, TagUint = 2, TagBool = 3, TagMap = 4, TagList = 5,
                          TagText = 6 };
// The first byte of each visible run of a sequence: a run of text characters or a single list
// element.
enum RunKind : std::uint8_t { RunText = 0, RunListItem = 1 };

// An id with counter 0 is written without an actor index, and StateReader::op_id reads none back
// for it, so the root costs one byte.
void put_op_id(std::string& out, wire::ActorTable& table, const OpId& id) {
  wire::put_varint(out, id.counter);
  if (id.counter != 0) wire::put_varint(out, table.index(id.actor));
}

// A nested object is written as its type's tag plus its id only; the reader checks that the object
// exists with that type after every object is loaded.
void put_value(std::string& out, wire::ActorTable& table, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(TagString);
          wire::put_bytes(out, x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(TagInt);
          wire::put_signed(out, x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.push_back(TagUint);
          wire::put_varint(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(TagBool);
          // One raw byte, which Reader::boolean reads back, failing on anything but 0 or 1.
          out.push_back(x ? 1 : 0);
        } else {
          out.push_back(x.type == ObjType::Map ? TagMap : x.type == ObjType::List ? TagList : TagText);
          put_op_id(out, table, x.id);
        }
      },
      v);
}

}  // namespace

// Parses a sequence's order blob, kept unparsed at load, against fold_actors_ and fold_cover_
// captured by StateReader::read. Each run needs at least four bytes, hence count(4). The last
// check keeps first.counter + length - 1 within the actor's cover without overflow, for example
// with a cover of 10 and a first counter of 8, length 3 passes (2 > 2 is false) and length 4
// fails. Length 0 is rejected earlier, so length - 1 cannot wrap.
std::optional<std::vector<Sequence::FoldRun>> Document::parse_fold(const std::string& bytes) const {
  wire::Reader r({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  std::vector<Sequence::FoldRun> runs(r.count(4));
  for (auto& run : runs) {
    // The hidden flag comes first because flush_order writes it before the id.
    const std::uint8_t hidden = r.byte();
    run.first.counter = r.varint();
    const std::uint64_t i = r.varint();
    run.length = r.varint();
    run.hidden = hidden == 1;
    if (!r.ok() || hidden > 1 || i >= fold_actors_.size() || run.first.counter == 0 || run.length == 0)
      return std::nullopt;
    run.first.actor = fold_actors_[static_cast<std::size_t>(i)];
    auto it = fold_cover_.find(run.first.actor);
    if (it == fold_cover_.end() || run.first.counter > it->second || run.length - 1 > it->second - run.first.counter)
      return std::nullopt;
  }
  // Any bytes left after the last run reject the blob.
  if (!r.ok() || !r.at_end()) return std::nullopt;
  return runs;
}

bool Document::is_state(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof state_magic && std::memcmp(bytes.data(), state_magic, sizeof state_magic) == 0;
}

// Commits pending work and unfolds every sequence, because the walk below needs each order in
// memory. The body is built apart because the actor table that precedes it only fills up while ids
// are written.
void Document::encode_state(std::string& out) {
  commit();
  unfold_all();
  wire::ActorTable table;
  std::string body;
  using wire::put_varint;
  put_varint(body, max_op_);
  put_varint(body, heads_.size());
  for (const auto& h : heads_) {
    put_varint(body, table.index(h.actor));
    put_varint(body, h.seq);
  }
  // The causal index follows the heads; the reader derives each actor's known counters from it
  // before reading any element id.
  index_.encode(body, table);

  // Objects in id order, so that two snapshots of one state are the same bytes.
  std::vector<const std::pair<const ObjId, std::unique_ptr<Object>>*> objects;
  objects.reserve(objects_.size());
  for (const auto& entry : objects_) objects.push_back(&entry);
  // ObjId orders by counter then actor, and counter 0 is the lowest, so the root is written first.
  std::sort(objects.begin(), objects.end(), [](auto* a, auto* b) { return a->first < b->first; });
  put_varint(body, objects.size());
  for (const auto* entry : objects) {
    const Object& o = *entry->second;
    put_op_id(body, table, entry->first);
    body.push_back(static_cast<char>(o.type));
    if (o.type == ObjType::Map) {
      // Per key its value list is written in stored order; the reader rejects an empty list or ids
      // that are not strictly ascending, so the stored lists must keep that order.
      put_varint(body, o.entries.size());
      for (const auto& [key, values] : o.entries) {
        wire::put_bytes(body, key);
        put_varint(body, values.size());
        for (const auto& e : values) {
          put_op_id(body, table, e.id);
          put_value(body, table, e.value);
        }
      }
      continue;
    }
    // Runs are gathered first because their number is written before them.
    std::string runs, order;
    std::size_t n_runs = 0, n_order = 0;
    // Two accumulations share one walk: runs holds only visible elements, order covers every node.
    OpId text_first;
    std::uint64_t text_length = 0;
    std::string text;
    // Writes the pending text run as its kind, first id and UTF-8 bytes. No character count is
    // stored; the reader counts the scalars.
    auto flush_text = [&] {
      if (text_length == 0) return;
      ++n_runs;
      runs.push_back(static_cast<char>(RunText));
      put_op_id(runs, table, text_first);
      wire::put_bytes(runs, text);
      text_length = 0;
      text.clear();
    };
    bool any_hidden = false;
    Sequence::FoldRun open_run;
    // Writes the pending order run as its hidden flag, first id and length in ids.
    auto flush_order = [&] {
      if (open_run.length == 0) return;
      ++n_order;
      order.push_back(open_run.hidden ? 1 : 0);
      put_op_id(order, table, open_run.first);
      put_varint(order, open_run.length);
      open_run.length = 0;
    };
    // A node covers run_of(n) consecutive ids from id_of(n). It joins the open order run while its
    // visibility matches and its actor and counter continue it. For example, a run of actor A from
    // counter 5 with length 3 takes a visible node of A at counter 8, but a node at 9 or a hidden
    // node flushes it first.
    o.seq.for_each_node([&](std::uint32_t n) {
      const OpId& id = o.seq.id_of(n);
      const bool visible = o.seq.visible(n);
      const std::uint64_t length = o.seq.run_of(n);
      any_hidden |= !visible;
      if (open_run.length > 0 && (open_run.hidden == visible || !(id.actor == open_run.first.actor) ||
                                  id.counter != open_run.first.counter + open_run.length))
        flush_order();
      // The fields are first, length and hidden, so a fresh run starts empty at this id.
      if (open_run.length == 0) open_run = {id, 0, !visible};
      open_run.length += length;
      if (!visible) return;
      // Each visible list element is its own run with its own id; an element with no entry in
      // values is written as false.
      if (o.type == ObjType::List) {
        ++n_runs;
        runs.push_back(static_cast<char>(RunListItem));
        put_op_id(runs, table, id);
        auto v = o.values.find(n);
        put_value(runs, table, v == o.values.end() ? Value(false) : v->second);
        return;
      }
      // Visible characters merge only across consecutive ids of one actor: "ab" at A5 followed by
      // "c" at A7 form one run "abc" starting at A5, but a hidden A7 between them would split the
      // run.
      if (text_length > 0 && (!(id.actor == text_first.actor) || id.counter != text_first.counter + text_length))
        flush_text();
      if (text_length == 0) text_first = id;
      text_length += length;
      text.append(o.seq.bytes_of(n));
    });
    // The walk leaves the last runs open, so both are flushed here.
    flush_text();
    flush_order();
    put_varint(body, n_runs);
    body.append(runs);
    std::string blob;
    // Without tombstones the visible runs already give the whole order, so an empty blob is
    // written and the loader sets no fold. Otherwise the blob carries its own run count, which
    // parse_fold reads.
    if (any_hidden) {
      put_varint(blob, n_order);
      blob.append(order);
    }
    wire::put_bytes(body, blob);
  }

  std::string payload;
  // Held-back changes, then the genesis changes, each encoded change prefixed with its length; the
  // loader applies the held-back ones again after the rest is built.
  std::vector<Change> waiting = waiting_changes();
  for (const std::vector<Change>* list : {&waiting, &geneses_}) {
    put_varint(body, list->size());
    for (const auto& c : *list) {
      payload.clear();
      encode_change(c, payload);
      wire::put_bytes(body, payload);
    }
  }

  // The actor table is complete only now, so the header of magic, actor count and 16 raw bytes per
  // actor goes before the body that indexes it.
  out.append(state_magic, sizeof state_magic);
  put_varint(out, table.actors().size());
  for (const auto& a : table.actors()) out.append(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
  out.append(body);
}

// Reads what encode_state wrote into a fresh document, part by part. Every check fails the
// wire reader, so a part reads on after a failure harmlessly and the caller asks once per part.
class Document::StateReader {
 public:
  // The reader writes into doc directly, so doc must outlive it.
  StateReader(std::span<const std::uint8_t> body, Document& doc) : r_(body), doc_(doc) {}

  // The parts are read in stored order: actors first, because every id indexes them, then heads
  // and the index, which element_id bounds against. Fold context is kept only when some sequence
  // stayed folded, and actors_ is moved out into it. Held-back changes are applied only once the
  // document is whole.
  bool read() {
    if (!read_actors() || !read_heads_and_index() || !read_objects() || !read_changes()) return false;
    if (doc_.folded_ > 0) {
      doc_.fold_cover_ = doc_.index_.latest_ends();
      doc_.fold_heads_ = doc_.heads_;
      doc_.fold_actors_ = std::move(actors_);
    }
    doc_.apply_changes(std::move(waiting_));
    return true;
  }

 private:
  bool read_actors() {
    // count(16) ensures that 16 bytes per actor remain, which the unchecked take relies on; on
    // failure count returns 0 and no actor is read.
    actors_.resize(r_.count(16));
    for (auto& a : actors_) std::memcpy(a.bytes.data(), r_.take(16), 16);
    return r_.ok();
  }

  bool read_heads_and_index() {
    doc_.has_base_ = true;
    doc_.max_op_ = r_.varint();
    // max_op_ must stay below max_counter.
    if (doc_.max_op_ >= max_counter) return false;
    const std::size_t n_heads = r_.count(2);
    for (std::size_t i = 0; i < n_heads && r_.ok(); ++i) {
      ChangeId h;
      actor_at(h.actor);
      h.seq = r_.varint();
      doc_.heads_.push_back(h);
    }
    // The heads must be in ChangeId order, by actor and then seq.
    if (!r_.ok() || !std::is_sorted(doc_.heads_.begin(), doc_.heads_.end())) return false;
    if (!doc_.index_.decode(r_, actors_)) return false;
    // Each head needs a seq of at least 1 that the index has recorded for its actor.
    for (const auto& h : doc_.heads_)
      if (h.seq == 0 || doc_.index_.seq(h.actor) < h.seq) return false;
    if (doc_.index_.max_counter_seen() > doc_.max_op_) return false;
    known_by_index_.resize(actors_.size());
    // For each table position, the index's end for that actor's latest seq, which bounds the
    // counters of its elements.
    for (std::size_t i = 0; i < actors_.size(); ++i)
      known_by_index_[i] = doc_.index_.end(actors_[i], doc_.index_.seq(actors_[i]));
    return true;
  }

  bool read_objects() {
    const std::size_t n_objects = r_.count(2);
    for (std::size_t i = 0; i < n_objects && r_.ok(); ++i)
      if (!read_object()) return false;
    if (!r_.ok()) return false;
    // Checked only after every object is read, since a value may name an object stored later.
    for (const auto& ref : refs_) {
      const Object* o = doc_.object(ref.id);
      if (!o || o->type != ref.type) return false;
    }
    return true;
  }

  // A null id must be the root map, which a fresh document already holds; it must still be empty,
  // which rejects a second root entry. Any other id must be new, and the type byte is
  // range-checked before the cast.
  bool read_object() {
    const ObjId id = op_id();
    const std::uint8_t type = r_.byte();
    if (!r_.ok() || type > static_cast<std::uint8_t>(ObjType::Text)) return false;
    Object* o;
    if (id.is_null()) {
      if (!(id == ROOT) || type != static_cast<std::uint8_t>(ObjType::Map)) return false;
      o = doc_.objects_.at(ROOT).get();
      if (!o->entries.empty()) return false;
    } else {
      auto [it, fresh] = doc_.objects_.try_emplace(id, std::make_unique<Object>());
      if (!fresh) return false;
      o = it->second.get();
      o->type = static_cast<ObjType>(type);
    }
    return o->type == ObjType::Map ? read_map(*o) : read_sequence(*o);
  }

  bool read_map(Object& o) {
    const std::size_t n_keys = r_.count(3);
    for (std::size_t k = 0; k < n_keys && r_.ok(); ++k) {
      std::string key = r_.bytes();
      if (!vesk_base::utf8::valid(key)) return false;
      const std::size_t n_values = r_.count(2);
      // An empty value list is rejected, a repeated key finds values already filled, and ascending
      // ids also rule out duplicate values.
      if (n_values == 0) return false;
      auto& values = o.entries[std::move(key)];
      if (!values.empty()) return false;
      for (std::size_t v = 0; v < n_values && r_.ok(); ++v) {
        const OpId vid = op_id();
        Value val = value();
        if (!values.empty() && !(values.back().id < vid)) return false;
        values.push_back({vid, std::move(val)});
      }
    }
    return r_.ok();
  }

  // The visible elements as runs, then the whole order (folded until needed).
  bool read_sequence(Object& o) {
    // Each run is at least a kind byte, a counter and an actor index.
    const std::size_t n_runs = r_.count(3);
    for (std::size_t k = 0; k < n_runs && r_.ok(); ++k) {
      const auto kind = static_cast<RunKind>(r_.byte());
      std::uint64_t known = 0;
      const OpId first = element_id(known);
      if (!r_.ok()) return false;
      if (kind == RunText) {
        std::string_view text = r_.bytes_view();
        if (o.type != ObjType::Text || text.empty() || !vesk_base::utf8::valid(text)) return false;
        const std::uint64_t chars = vesk_base::utf8::count_scalars(text);
        // A run of n characters uses counters first through first + n - 1, all of which must be
        // known. With known = 10 and first = 8, "abc" passes (2 > 2 is false) and "abcd" fails.
        // element_id ensured first.counter <= known, so the subtraction cannot wrap.
        if (chars - 1 > known - first.counter) return false;
        o.seq.build_append(first, text, true);
      } else if (kind == RunListItem) {
        if (o.type != ObjType::List) return false;
        // The value is keyed by the node index that build_append returns.
        const std::uint32_t n = o.seq.build_append(first, list_weight, true);
        o.values.emplace(n, value());
      } else {
        return false;
      }
    }
    // The blob is read even when empty. A non-empty blob is kept unparsed, and folded_ tells read
    // to save the context that parse_fold later needs.
    std::string_view fold = r_.bytes_view();
    if (!r_.ok() || !o.seq.build_finish()) return false;
    if (!fold.empty()) {
      o.seq.set_fold(std::string(fold));
      ++doc_.folded_;
    }
    return true;
  }

  // The held-back changes, then the genesis changes.
  bool read_changes() {
    const std::size_t n_waiting = r_.count(1);
    for (std::size_t i = 0; i < n_waiting && r_.ok(); ++i) {
      auto c = change();
      if (!c) return false;
      waiting_.push_back(std::move(*c));
    }
    const std::size_t n_geneses = r_.count(1);
    for (std::size_t i = 0; i < n_geneses && r_.ok(); ++i) {
      auto c = change();
      // A genesis change must already count as applied in the loaded state.
      if (!c || !is_genesis(*c) || !doc_.applied(c->id())) return false;
      doc_.geneses_.push_back(std::move(*c));
    }
    // Trailing bytes after the last change reject the snapshot.
    return r_.ok() && r_.at_end();
  }

  std::optional<Change> change() {
    std::string_view payload = r_.bytes_view();
    if (!r_.ok()) return std::nullopt;
    auto c = decode_change({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    if (!c) return std::nullopt;
    return std::move(*c);
  }

  // An index outside the table fails the reader and leaves out unchanged.
  bool actor_at(ActorId& out) {
    const std::uint64_t i = r_.varint();
    if (i >= actors_.size()) return r_.fail(), false;
    out = actors_[static_cast<std::size_t>(i)];
    return true;
  }

  // Mirrors put_op_id: counter 0 reads no actor index and keeps the default actor.
  OpId op_id() {
    OpId id;
    id.counter = r_.varint();
    if (id.counter >= max_counter) r_.fail();
    if (id.counter != 0) actor_at(id.actor);
    return id;
  }

  // An element's id, which must lie within its actor's known counters (`known` receives them);
  // looked up by table index, since a long history leaves many runs of tombstones to check.
  OpId element_id(std::uint64_t& known) {
    OpId id;
    id.counter = r_.varint();
    const std::uint64_t i = r_.varint();
    if (i >= actors_.size() || id.counter == 0) {
      r_.fail();
      return id;
    }
    id.actor = actors_[static_cast<std::size_t>(i)];
    known = known_by_index_[static_cast<std::size_t>(i)];
    if (id.counter > known) r_.fail();
    return id;
  }

  // On any failure the reader is marked failed and the returned value is meaningless.
  Value value() {
    const std::uint8_t tag = r_.byte();
    switch (tag) {
      case TagString: {
        std::string s = r_.bytes();
        if (!vesk_base::utf8::valid(s)) r_.fail();
        return s;
      }
      case TagInt: return r_.signed_varint();
      case TagUint: return r_.varint();
      case TagBool: return r_.boolean();
      case TagMap:
      case TagList:
      case TagText: {
        // Checked once every object is known.
        ObjRef ref{op_id(), tag == TagMap ? ObjType::Map : tag == TagList ? ObjType::List : ObjType::Text};
        refs_.push_back(ref);
        return ref;
      }
      default: r_.fail(); return false;
    }
  }

  // The wire reader; once failed it stays at the end, so later reads return zeros.
  wire::Reader r_;
  Document& doc_;
  std::vector<ActorId> actors_;
  // Parallel to actors_, filled in read_heads_and_index.
  std::vector<std::uint64_t> known_by_index_;
  // References to nested objects that are awaiting the check in read_objects.
  std::vector<ObjRef> refs_;
  // Held-back changes, applied after the whole state is read.
  std::vector<Change> waiting_;
};

// The two errors separate bytes that are not a snapshot from a snapshot that fails any check; a
// partly built document is discarded.
std::expected<Document, std::string> Document::decode_state(std::span<const std::uint8_t> bytes,
                                                            const ActorId& actor) {
  if (!is_state(bytes)) return std::unexpected(std::string("not a document state"));
  Document doc(actor);
  StateReader reader(bytes.subspan(sizeof state_magic), doc);
  if (!reader.read()) return std::unexpected(std::string("document state is damaged"));
  return doc;
}

}  // namespace vesk_doc
