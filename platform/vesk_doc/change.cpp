#include "vesk_doc/change.h"

#include <algorithm>
#include <cstring>

#include "vesk_base/utf8.h"

namespace vesk_doc {

std::uint64_t Op::width() const {
  if (kind == OpKind::InsertText) {
    if (const auto* s = std::get_if<std::string>(&value)) return vesk_base::utf8::count_scalars(*s);
    return 0;
  }
  return 1;
}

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

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_bytes(std::string& out, std::string_view s) {
  put_varint(out, s.size());
  out.append(s);
}

struct ActorTable {
  std::vector<ActorId> actors;
  std::size_t index(const ActorId& a) {
    auto it = std::find(actors.begin(), actors.end(), a);
    if (it != actors.end()) return static_cast<std::size_t>(it - actors.begin());
    actors.push_back(a);
    return actors.size() - 1;
  }
};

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
          auto u = static_cast<std::uint64_t>(x);
          put_varint(out, (u << 1) ^ (x < 0 ? ~std::uint64_t{0} : 0));  // zigzag
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.push_back(TagUint);
          put_varint(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(TagBool);
          out.push_back(x ? 1 : 0);
        } else {
          out.push_back(x == ObjType::Map ? TagMap : x == ObjType::List ? TagList : TagText);
        }
      },
      v);
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == b_.size(); }
  std::size_t remaining() const { return b_.size() - pos_; }

  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= b_.size()) return fail();
      std::uint8_t byte = b_[pos_++];
      if (shift == 63 && byte > 1) return fail();
      v |= std::uint64_t{byte & 0x7Fu} << shift;
      if (!(byte & 0x80)) return v;
    }
    return fail();
  }
  // The next n bytes in place; the caller has checked that they are there.
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::uint8_t byte() {
    if (pos_ >= b_.size()) return static_cast<std::uint8_t>(fail());
    return b_[pos_++];
  }
  std::string bytes() {
    std::uint64_t n = varint();
    if (!ok_ || n > remaining()) return fail(), std::string{};
    std::string s(reinterpret_cast<const char*>(b_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  // A count of items that each take at least one byte cannot exceed what is left; checking it
  // keeps a corrupt count from reserving gigabytes.
  std::size_t count() {
    std::uint64_t n = varint();
    if (!ok_ || n > remaining()) return static_cast<std::size_t>(fail());
    return static_cast<std::size_t>(n);
  }
  std::uint64_t fail() {
    ok_ = false;
    pos_ = b_.size();
    return 0;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

void encode_change(const Change& change, std::string& out) {
  ActorTable table;
  table.index(change.actor);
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
        put_bytes(body, std::get<std::string>(op.value));
        break;
      case OpKind::Remove:
        put_varint(body, op.pred.size());
        for (const auto& p : op.pred) put_op_id(body, table, p);
        break;
    }
  }
  out.push_back(static_cast<char>(format_version));
  put_varint(out, table.actors.size());
  for (const auto& a : table.actors)
    out.append(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
  out.append(body);
}

std::expected<Change, std::string> decode_change(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (r.byte() != format_version) return std::unexpected("unknown change format");
  std::size_t n_actors = r.count();
  if (!r.ok() || n_actors == 0 || n_actors * 16 > r.remaining())
    return std::unexpected("bad actor table");
  // Read in place rather than copied into a table: a log is mostly one-op changes, where a
  // table allocation would cost more than the change itself.
  const std::uint8_t* actors = r.take(n_actors * 16);

  auto actor_at = [&](std::uint64_t i, ActorId& out) {
    if (i >= n_actors) return r.fail(), false;
    std::memcpy(out.bytes.data(), actors + static_cast<std::size_t>(i) * 16, 16);
    return true;
  };
  auto op_id = [&]() {
    OpId id;
    id.counter = r.varint();
    if (id.counter >= max_counter) r.fail();
    if (id.counter != 0) actor_at(r.varint(), id.actor);
    return id;
  };
  auto value = [&]() -> NewValue {
    switch (r.byte()) {
      case TagString: return r.bytes();
      case TagInt: {
        std::uint64_t z = r.varint();
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
      }
      case TagUint: return r.varint();
      case TagBool: {
        std::uint8_t b = r.byte();
        if (b > 1) r.fail();
        return b == 1;
      }
      case TagMap: return ObjType::Map;
      case TagList: return ObjType::List;
      case TagText: return ObjType::Text;
      default: r.fail(); return false;
    }
  };

  Change c;
  actor_at(0, c.actor);
  c.seq = r.varint();
  c.start_op = r.varint();
  std::size_t n_deps = r.count();
  c.deps.reserve(n_deps);
  for (std::size_t i = 0; i < n_deps && r.ok(); ++i) {
    ChangeId d;
    actor_at(r.varint(), d.actor);
    d.seq = r.varint();
    if (d.seq == 0) r.fail();
    c.deps.push_back(d);
  }
  std::size_t n_ops = r.count();
  c.ops.reserve(n_ops);
  for (std::size_t i = 0; i < n_ops && r.ok(); ++i) {
    std::uint8_t kind = r.byte();
    if (kind < 1 || kind > 5) return std::unexpected("unknown operation kind");
    Op& op = c.ops.emplace_back();
    op.kind = static_cast<OpKind>(kind);
    op.obj = op_id();
    switch (op.kind) {
      case OpKind::Put:
      case OpKind::Delete: {
        op.key = r.bytes();
        std::size_t n = r.count();
        for (std::size_t k = 0; k < n && r.ok(); ++k) op.pred.push_back(op_id());
        if (op.kind == OpKind::Put) op.value = value();
        break;
      }
      case OpKind::Insert:
        op.ref = op_id();
        op.value = value();
        break;
      case OpKind::InsertText: {
        op.ref = op_id();
        std::string text = r.bytes();
        if (r.ok() && (text.empty() || !vesk_base::utf8::valid(text)))
          return std::unexpected("text insertion is not valid UTF-8");
        op.value = std::move(text);
        break;
      }
      case OpKind::Remove: {
        std::size_t n = r.count();
        for (std::size_t k = 0; k < n && r.ok(); ++k) op.pred.push_back(op_id());
        break;
      }
    }
  }
  if (!r.ok()) return std::unexpected("truncated or malformed change");
  if (!r.at_end()) return std::unexpected("trailing bytes after change");
  if (c.seq == 0 || c.start_op == 0 || c.start_op >= max_counter)
    return std::unexpected("bad change header");
  if (c.width() >= max_counter - c.start_op) return std::unexpected("change too wide");
  return c;
}

}  // namespace vesk_doc
