/*
 * Encodes a change into a compact binary form and decodes it back, and measures operation widths
 * in counters. encode_change writes the body first, because writing op ids fills the actor table,
 * and the table must come before the body. decode_change reads the actor table in place. Most
 * failures only mark the reader failed, and one ok() check after parsing turns them into an error.
 * peek_change_header reads just the actor and seq. Widths tie counters to text: an InsertText
 * takes one counter per scalar value.
 */
#include "vesk_doc/change.h"

#include <algorithm>
#include <cstring>

#include "vesk_base/utf8.h"
#include "vesk_doc/wire.h"

namespace vesk_doc {


std::uint64_t Op::width() const {
  if (kind == OpKind::InsertText) {
    // Inserting "héllo" (6 bytes, 5 scalars) takes 5 counters; an InsertText whose value is not a
    // string takes 0. Every other kind takes 1.
    if (const auto* s = std::get_if<std::string>(&value)) return vesk_base::utf8::count_scalars(*s);
    return 0;
  }
  return 1;
}

// decode_change compares this sum with the counters left above start_op.
std::uint64_t Change::width() const {
  std::uint64_t w = 0;
  for (const auto& op : ops) w += op.width();
  return w;
}

namespace {

// Wire format (version 1), all integers LEB128 varints:
//   version, actor count, actors (16 bytes each; index 0 is the change's actor), seq, start_op,
//   dep count, deps (actor index, seq), op count, ops.
// An op id is written as counter, then actor index when the counter is not 0.
constexpr std::uint8_t format_version = 1;

enum ValueTag : std::uint8_t { TagString = 0, TagInt = 1, TagUint = 2, TagBool = 3, TagMap = 4,
                               TagList = 5, TagText = 6 };

using wire::put_bytes;
using wire::put_varint;
using wire::put_signed;
using ActorTable = wire::ActorTable;

// Counter 0 is written alone, with no actor index; op_id in decode_change reads an index only for
// nonzero counters, so the two must agree.
void put_op_id(std::string& out, ActorTable& table, const OpId& id) {
  put_varint(out, id.counter);
  if (id.counter != 0) put_varint(out, table.index(id.actor));
}

void put_value(std::string& out, const NewValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(TagString);
          put_bytes(out, x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(TagInt);
          put_signed(out, x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.push_back(TagUint);
          put_varint(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(TagBool);
          out.push_back(x ? 1 : 0);
        } else {
          // Object-type values carry only a tag: Map, List, or otherwise Text.
          out.push_back(x == ObjType::Map ? TagMap : x == ObjType::List ? TagList : TagText);
        }
      },
      v);
}

using Reader = wire::Reader;

}  // namespace

void encode_change(const Change& change, std::string& out) {
  ActorTable table;
  // Registers the change's own actor first, for index 0, which the format reserves for it.
  table.index(change.actor);
  // Op ids add actors to the table as they are written, and the full table must precede the body
  // in the output, so the body is built separately.
  std::string body;
  put_varint(body, change.seq);
  put_varint(body, change.start_op);
  put_varint(body, change.deps.size());
  for (const auto& d : change.deps) {
    put_varint(body, table.index(d.actor));
    put_varint(body, d.seq);
  }
  put_varint(body, change.ops.size());
  for (const auto& op : change.ops) {
    body.push_back(static_cast<char>(op.kind));
    put_op_id(body, table, op.obj);
    switch (op.kind) {
      case OpKind::Put:
      case OpKind::Delete:
        put_bytes(body, op.key);
        put_varint(body, op.pred.size());
        for (const auto& p : op.pred) put_op_id(body, table, p);
        if (op.kind == OpKind::Put) put_value(body, op.value);
        break;
      case OpKind::Insert:
        put_op_id(body, table, op.ref);
        put_value(body, op.value);
        break;
      case OpKind::InsertText:
        put_op_id(body, table, op.ref);
        // An InsertText value must hold a string here, or std::get throws std::bad_variant_access.
        put_bytes(body, std::get<std::string>(op.value));
        break;
      case OpKind::Remove:
        put_varint(body, op.pred.size());
        for (const auto& p : op.pred) put_op_id(body, table, p);
        break;
    }
  }
  // Output order: version byte, actor count, 16 raw bytes per actor, then the body.
  out.push_back(static_cast<char>(format_version));
  put_varint(out, table.actors().size());
  for (const auto& a : table.actors())
    out.append(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
  out.append(body);
}

std::expected<Change, std::string> decode_change(std::span<const std::uint8_t> bytes) {
  // Smallest encodings, used to bound counts before reserving: a dependency is an actor index
  // and a sequence number; an operation is at least its kind, its object and one more byte;
  // a predecessor id is a non-zero counter and an actor index.
  constexpr std::size_t min_dep = 2, min_op = 3, min_pred = 2;
  Reader r(bytes);
  if (r.byte() != format_version) return std::unexpected("unknown change format");
  std::size_t n_actors = r.count(16);
  // Zero actors is refused, because index 0 must exist to name the change's actor.
  if (!r.ok() || n_actors == 0) return std::unexpected("bad actor table");
  // Read in place rather than copied into a table: a log is mostly one-op changes, where a
  // table allocation would cost more than the change itself.
  const std::uint8_t* actors = r.take(n_actors * 16);

  // An out-of-range index marks the reader failed and leaves out unchanged. Parsing carries on,
  // and the failure surfaces at the ok() check after the loop.
  auto actor_at = [&](std::uint64_t i, ActorId& out) {
    if (i >= n_actors) return r.fail(), false;
    std::memcpy(out.bytes.data(), actors + static_cast<std::size_t>(i) * 16, 16);
    return true;
  };
  auto op_id = [&]() {
    OpId id;
    id.counter = r.varint();
    // Counters at or above max_counter are refused. Counter 0 carries no actor index.
    if (id.counter >= max_counter) r.fail();
    if (id.counter != 0) actor_at(r.varint(), id.actor);
    return id;
  };
  std::string bad_text;
  // Only the first UTF-8 failure is kept. It is reported after structural errors, so a truncated
  // change reports truncation rather than bad text.
  auto text = [&](const char* what) {
    std::string s = r.bytes();
    if (r.ok() && bad_text.empty() && !vesk_base::utf8::valid(s)) bad_text = what;
    return s;
  };
  auto value = [&]() -> NewValue {
    switch (r.byte()) {
      case TagString: return text("a stored string is not valid UTF-8");
      case TagInt: return r.signed_varint();
      case TagUint: return r.varint();
      case TagBool: return r.boolean();
      case TagMap: return ObjType::Map;
      case TagList: return ObjType::List;
      case TagText: return ObjType::Text;
      // An unknown tag fails the reader; the false returned is discarded, since the ok() check
      // then refuses the change.
      default: r.fail(); return false;
    }
  };

  Change c;
  actor_at(0, c.actor);
  c.seq = r.varint();
  c.start_op = r.varint();
  std::size_t n_deps = r.count(min_dep);
  c.deps.reserve(n_deps);
  for (std::size_t i = 0; i < n_deps && r.ok(); ++i) {
    ChangeId d;
    actor_at(r.varint(), d.actor);
    d.seq = r.varint();
    // Seqs start at 1, so a dependency seq of 0 names no change.
    if (d.seq == 0) r.fail();
    c.deps.push_back(d);
  }
  std::size_t n_ops = r.count(min_op);
  // Checked only while the reader is ok, so a garbled count is reported as a malformed change.
  if (r.ok() && n_ops > max_change_ops) return std::unexpected("change has too many operations");
  c.ops.reserve(n_ops);
  std::size_t total_preds = 0;
  // Predecessors are bounded across the whole change, not per op. The count is added before the
  // check, so the reservation below never exceeds max_change_preds.
  auto preds = [&](Op& op) {
    std::size_t n = r.count(min_pred);
    total_preds += n;
    if (total_preds > max_change_preds) return static_cast<void>(r.fail());
    op.pred.reserve(n);
    for (std::size_t k = 0; k < n && r.ok(); ++k) {
      op.pred.push_back(op_id());
      // A null id cannot be a predecessor.
      if (op.pred.back().is_null()) r.fail();
    }
  };
  for (std::size_t i = 0; i < n_ops && r.ok(); ++i) {
    std::uint8_t kind = r.byte();
    // A missing kind byte is left for the ok() check below, which reports truncation.
    if (!r.ok()) break;
    // Only kinds 1 to 5 are accepted; any other byte ends decoding at once.
    if (kind < 1 || kind > 5) return std::unexpected("unknown operation kind");
    Op& op = c.ops.emplace_back();
    op.kind = static_cast<OpKind>(kind);
    op.obj = op_id();
    switch (op.kind) {
      case OpKind::Put:
      case OpKind::Delete: {
        op.key = text("a stored key is not valid UTF-8");
        preds(op);
        if (op.kind == OpKind::Put) op.value = value();
        break;
      }
      case OpKind::Insert:
        op.ref = op_id();
        op.value = value();
        break;
      case OpKind::InsertText: {
        op.ref = op_id();
        std::string inserted = text("text insertion is not valid UTF-8");
        // An empty insertion would have width 0 and use no counter, so it is refused.
        if (r.ok() && inserted.empty()) return std::unexpected("empty text insertion");
        op.value = std::move(inserted);
        break;
      }
      case OpKind::Remove:
        preds(op);
        break;
    }
  }
  // Errors are reported in order: structure first, then trailing bytes, then text, then header
  // values.
  if (!r.ok()) return std::unexpected("truncated or malformed change");
  if (!r.at_end()) return std::unexpected("trailing bytes after change");
  if (!bad_text.empty()) return std::unexpected(bad_text);
  // seq and start_op start at 1, and start_op must stay below max_counter.
  if (c.seq == 0 || c.start_op == 0 || c.start_op >= max_counter)
    return std::unexpected("bad change header");
  // A dependency on the change's own actor must name an earlier change.
  for (const auto& d : c.deps)
    if (d.actor == c.actor && d.seq >= c.seq) return std::unexpected("change depends on itself");
  // Written as a subtraction so it cannot overflow, since start_op is below max_counter here. With
  // start_op = max_counter - 3, width may be at most 2, so the last counter, start_op + 1, is
  // max_counter - 2.
  if (c.width() >= max_counter - c.start_op) return std::unexpected("change too wide");
  return c;
}

// Reads only as far as seq, so it can return a header for bytes that decode_change would refuse.
std::optional<ChangeHeader> peek_change_header(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (r.byte() != format_version) return std::nullopt;
  std::size_t n_actors = r.count(16);
  if (!r.ok() || n_actors == 0) return std::nullopt;
  ChangeHeader h;
  // Only the first 16 bytes are needed: index 0 is the change's own actor.
  std::memcpy(h.actor.bytes.data(), r.take(n_actors * 16), 16);
  h.seq = r.varint();
  if (!r.ok() || h.seq == 0) return std::nullopt;
  return h;
}

}  // namespace vesk_doc
