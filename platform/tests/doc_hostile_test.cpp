// Changes crafted by a hostile collaborator: each must be refused, identically on every
// replica, whatever else that replica already holds, and nothing honest may be lost with it.
// And the bytes of a record: counts and lengths that promise more than the record holds.
#include <gtest/gtest.h>

#include <cstring>

#include "doc_test_util.h"
#include "vesk_doc/change.h"
#include "vesk_doc/document.h"
#include "vesk_doc/log_format.h"

using namespace vesk_doc;
using vesk_doc::testing::dump;

namespace {

ActorId actor(char c) { return *ActorId::from_hex(std::string(32, c)); }

Change forge(const ActorId& who, std::uint64_t seq, std::uint64_t start, std::vector<ChangeId> deps,
             std::vector<Op> ops) {
  Change c;
  c.actor = who;
  c.seq = seq;
  c.start_op = start;
  c.deps = std::move(deps);
  c.ops = std::move(ops);
  return c;
}

Op put(const ObjId& obj, std::string key, Scalar v) {
  return Op{OpKind::Put, obj, std::move(key), {}, {}, std::visit([](auto x) -> NewValue { return x; }, v)};
}

// An honest history shared by the cases: a writes a text, b (concurrently, without seeing a)
// makes three changes of its own.
struct World {
  Document a{actor('a')}, b{actor('b')};
  ObjId text;
  Change a1;
  World() {
    text = *a.put_object(ROOT, "sql", ObjType::Text);
    (void)a.splice_text(text, 0, 0, "abc");
    a1 = a.changes().back();
    for (int i = 0; i < 3; ++i) (void)b.put(ROOT, "k" + std::to_string(i), std::int64_t{i});
    b.commit();
  }
};

TEST(DocHostile, DishonestChangesAreRefusedOnEveryReplica) {
  struct Case {
    const char* name;
    const char* reason;  // part of the refusal's text
    Change (*make)(const World& w);
  };
  const Case cases[] = {
      {"counters jump ahead of the causal past", "counters start at",
       [](const World& w) {
         return forge(actor('e'), 1, 50, {w.a1.id()}, {put(ROOT, "x", std::int64_t{1})});
       }},
      {"counters near exhaustion", "counters start at",
       [](const World& w) {
         return forge(actor('e'), 1, max_counter - 4, {w.a1.id()}, {put(ROOT, "x", std::int64_t{1})});
       }},
      {"counters reused from the causal past", "counters start at",
       [](const World& w) {
         return forge(actor('e'), 1, 2, {w.a1.id()}, {put(ROOT, "x", std::int64_t{1})});
       }},
      {"object outside the causal past", "outside its causal past",
       [](const World& w) {
         // b's fourth counter is free, and the text exists on a's side only.
         Op op{OpKind::InsertText, w.text, {}, {}, {}, std::string("x")};
         return forge(actor('b'), 2, 4, {}, {op});
       }},
      {"element outside the causal past", "outside its causal past",
       [](const World& w) {
         Op op{OpKind::InsertText, w.text, {}, {w.text.counter + 1, actor('a')}, {}, std::string("x")};
         return forge(actor('b'), 2, 4, {}, {op});
       }},
      {"predecessor outside the causal past", "outside its causal past",
       [](const World& w) {
         Op op{OpKind::Remove, w.text, {}, {}, {{w.text.counter + 2, actor('a')}}, false};
         return forge(actor('b'), 2, 4, {}, {op});
       }},
      {"reference ahead of the operation itself", "outside its causal past",
       [](const World& w) {
         Op op = put({9, actor('b')}, "k", std::int64_t{1});
         return forge(actor('b'), 2, 5, {w.a1.id()}, {op});
       }},
      {"a reserved actor", "reserved actor",
       [](const World&) {
         ActorId reserved = actor('0');
         reserved.bytes[15] = 7;
         return forge(reserved, 1, 1, {}, {put(ROOT, "x", std::int64_t{1})});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    Change hostile = c.make(w);
    // One replica has seen a's text, the other has not: both must refuse alike.
    Document seen(actor('c')), unseen(actor('d'));
    seen.apply_changes(std::vector<Change>{w.a1});
    seen.apply_changes(std::vector<Change>(w.b.changes().begin(), w.b.changes().end()));
    unseen.apply_changes(std::vector<Change>(w.b.changes().begin(), w.b.changes().end()));
    for (Document* d : {&seen, &unseen}) {
      std::string before = dump(*d);
      EXPECT_EQ(d->apply_changes(std::vector<Change>{hostile}), 0u);
      EXPECT_EQ(dump(*d), before);
      auto refusals = d->take_refusals();
      // The unseen replica holds back changes whose dependencies are missing instead.
      if (d == &unseen && d->pending_count() > 0) continue;
      ASSERT_EQ(refusals.size(), 1u);
      EXPECT_EQ(refusals[0].id, hostile.id());
      EXPECT_NE(refusals[0].reason.find(c.reason), std::string::npos) << refusals[0].reason;
    }
    unseen.apply_changes(std::vector<Change>{w.a1});
    unseen.take_refusals();
    EXPECT_TRUE(unseen.is_refused(hostile.id()));
    EXPECT_EQ(dump(unseen), dump(seen));
    // Honest work goes on, readably, on top of the refused change.
    ASSERT_TRUE(seen.splice_text(w.text, 0, 0, "ok "));
    std::string bytes;
    encode_change(seen.changes().back(), bytes);
    EXPECT_TRUE(decode_change({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    EXPECT_EQ(seen.text(w.text), "ok abc");
  }
}

TEST(DocHostile, WhatDependsOnARefusedChangeIsRefusedInAnyOrder) {
  World w;
  Change bad = forge(actor('e'), 1, 50, {w.a1.id()}, {put(ROOT, "x", std::int64_t{1})});
  Change next = forge(actor('e'), 2, 51, {}, {put(ROOT, "y", std::int64_t{2})});
  Change other = forge(actor('f'), 1, 52, {next.id()}, {put(ROOT, "z", std::int64_t{3})});
  Document early(actor('c')), late(actor('d'));
  early.apply_changes(std::vector<Change>{other, next});  // held back first
  early.apply_changes(std::vector<Change>{bad, w.a1});
  late.apply_changes(std::vector<Change>{w.a1, bad, next, other});
  for (Document* d : {&early, &late}) {
    EXPECT_EQ(d->pending_count(), 0u);
    for (const Change* c : {&bad, &next, &other}) EXPECT_TRUE(d->is_refused(c->id()));
    EXPECT_EQ(d->take_refusals().size(), 3u);
  }
  EXPECT_EQ(dump(early), dump(late));
}

TEST(DocHostile, HonestConcurrentHistoriesAreAccepted) {
  // Merges in both directions, references to concurrent text reached only through another
  // actor's change, deletions of elements typed long before: all honest, all accepted.
  Document a(actor('a')), b(actor('b')), c(actor('c'));
  ObjId text = *a.put_object(ROOT, "sql", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, "hello"));
  b.merge(a);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(a.splice_text(text, a.length(text), 0, "a"));
    a.commit();
    ASSERT_TRUE(b.put(ROOT, "n", std::int64_t{i}));
    b.commit();
  }
  c.merge(b);
  c.merge(a);
  ASSERT_TRUE(c.splice_text(text, 1, 3, "EY"));  // deletes elements a typed before b merged
  b.merge(c);
  a.merge(b);
  for (Document* d : {&a, &b, &c}) {
    EXPECT_TRUE(d->take_refusals().empty());
    EXPECT_EQ(d->pending_count(), 0u);
  }
  EXPECT_EQ(dump(a), dump(b));
  EXPECT_EQ(a.text(text).substr(0, 4), "hEYo");
}

// Raw change bytes: version 1, one actor, then the rest as given.
std::vector<std::uint8_t> raw(std::initializer_list<std::uint8_t> rest) {
  std::vector<std::uint8_t> out{1, 1};
  for (int i = 0; i < 16; ++i) out.push_back(0xab);
  out.insert(out.end(), rest);
  return out;
}

TEST(DocHostile, DecoderRefusesCountsAndTextsTheBytesCannotHold) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      // seq 1, start 1, then a dependency count of 2^35 in five bytes.
      {"dependency count", raw({1, 1, 0x80, 0x80, 0x80, 0x80, 0x01}), "malformed"},
      {"operation count", raw({1, 1, 0, 0xff, 0xff, 0xff, 0xff, 0x0f}), "malformed"},
      {"predecessor count", raw({1, 1, 0, 1, 5, 0, 0xff, 0xff, 0xff, 0x7f}), "malformed"},
      {"string length", raw({1, 1, 0, 1, 1, 0, 0xff, 0xff, 0xff, 0x7f}), "malformed"},
      {"invalid UTF-8 key", raw({1, 1, 0, 1, 1, 0, 1, 0xff, 0, 3, 1}), "key is not valid UTF-8"},
      {"invalid UTF-8 string", raw({1, 1, 0, 1, 1, 0, 1, 'k', 0, 0, 2, 0xc0, 0x80}),
       "string is not valid UTF-8"},
      {"surrogate in text", raw({1, 1, 0, 1, 4, 0, 0, 3, 0xed, 0xa0, 0x80}), "not valid UTF-8"},
      {"depends on itself", raw({2, 1, 1, 0, 2, 0}), "depends on itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_change(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
  }
  // The same layout with honest counts decodes: the cases above fail for their counts alone.
  EXPECT_TRUE(decode_change(raw({1, 1, 0, 1, 1, 0, 1, 'k', 0, 0, 1, 'v'})));
}

TEST(DocHostile, LocalWritesThatCouldNotBeReadBackFail) {
  Document doc(actor('a'));
  EXPECT_FALSE(doc.put(ROOT, "\xff", std::int64_t{1}));
  EXPECT_FALSE(doc.put(ROOT, "k", std::string("\xc0\x80")));
  EXPECT_FALSE(doc.put(ROOT, std::string(Document::max_key_bytes + 1, 'k'), true));
  EXPECT_FALSE(doc.has_pending());

  // A paste of over a megabyte and its deletion: split into operations and changes that stay
  // far below what readers accept, each of which reads back. (Four-byte characters keep the
  // element count, and the test's time, low.)
  ObjId text = *doc.put_object(ROOT, "sql", ObjType::Text);
  std::string big;
  while (big.size() < (1u << 20) + 64) big += "😀";
  ASSERT_TRUE(doc.splice_text(text, 0, 0, big));
  ASSERT_TRUE(doc.splice_text(text, 0, doc.length(text), ""));
  doc.commit();
  EXPECT_GE(doc.changes().size(), 2u);
  std::size_t inserts = 0, removes = 0;
  for (const auto& c : doc.changes())
    for (const auto& op : c.ops) (op.kind == OpKind::InsertText ? inserts : removes) += op.kind != OpKind::Put;
  EXPECT_GE(inserts, 2u);
  EXPECT_GE(removes, 4u);
  Document replica(actor('b'));
  for (const auto& c : doc.changes()) {
    std::string bytes;
    encode_change(c, bytes);
    EXPECT_LE(bytes.size(), 8u << 20);
    auto back = decode_change({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(replica.apply_changes(std::vector<Change>{*back}), 1u);
  }
  EXPECT_EQ(dump(replica), dump(doc));

  // A document whose counters are nearly used up refuses writes instead of making changes
  // nobody could read. Its state is crafted: no honest history gets there.
  std::vector<std::uint8_t> state{'V', 'E', 'S', 'K', 'S', 'T', 'A', '1', 0};
  std::uint64_t v = max_counter - 3;
  for (; v >= 0x80; v >>= 7) state.push_back(static_cast<std::uint8_t>((v & 0x7f) | 0x80));
  state.push_back(static_cast<std::uint8_t>(v));
  state.insert(state.end(), {0, 0, 1, 0, 0, 0, 0, 0});
  auto full = Document::load(state, actor('c'));
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->put(ROOT, "a", std::int64_t{1}));
  auto refused = full->put(ROOT, "b", std::int64_t{1});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("used up"), std::string::npos);
}

// A state whose folded order does not match its elements (found by the fuzzer): loading keeps
// the visible content, and needing the tombstones marks the state damaged instead of ending the
// program.
TEST(DocHostile, DamagedFoldedStateIsReportedNotFatal) {
  const std::vector<std::uint8_t> state{
      86, 69, 83, 75, 83, 84, 65, 49, 1, 181, 122, 32, 5, 84, 81, 14, 195, 24, 112, 138, 204, 226, 59, 32, 166,
      213, 227, 16, 1, 0, 3, 1, 0, 3, 2, 1, 4, 2, 11, 3, 16, 1, 0, 0, 5, 0, 0, 2, 11, 99, 111, 110, 110, 101, 99,
      116, 105, 111, 110, 115, 1, 1, 0, 5, 1, 0, 6, 101, 100, 105, 116, 111, 114, 1, 5, 0, 4, 5, 0, 1, 0, 1, 1,
      1, 2, 0, 4, 2, 0, 0, 2, 0, 0, 2, 4, 112, 111, 114, 116, 1, 3, 0, 1, 240, 84, 7, 114, 101, 109, 111, 118,
      101, 100, 1, 4, 0, 3, 0, 5, 0, 0, 1, 3, 115, 113, 108, 1, 6, 0, 6, 6, 0, 6, 0, 2, 2, 0, 5, 0, 2, 83, 69,
      0, 12, 0, 5, 84, 32, 195, 169, 59, 13, 3, 0, 7, 0, 2, 1, 9, 0, 3, 0, 12, 0, 4, 0, 0};
  auto doc = Document::load(state);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_FALSE(doc->state_damaged());
  const std::string before = dump(*doc);
  auto saved = doc->save();  // needs the tombstones
  EXPECT_TRUE(doc->state_damaged());
  EXPECT_EQ(dump(*doc), before);
  EXPECT_TRUE(Document::load({reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()}));
}

}  // namespace
