// Replicas editing concurrently and exchanging changes in random orders, with duplicates and
// partial deliveries, must end identical; dishonest changes delivered to some replicas only
// must be refused by each that sees them and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "doc_test_util.h"
#include "vesk_doc/document.h"

using namespace vesk_doc;
using vesk_doc::testing::dump;

namespace {

struct Objects {
  std::vector<ObjId> maps, lists, texts;
};

void collect(const Document& doc, const ObjId& id, Objects& out) {
  auto visit = [&](const Value& v) {
    if (const auto* o = std::get_if<ObjRef>(&v)) collect(doc, o->id, out);
  };
  switch (*doc.object_type(id)) {
    case ObjType::Map:
      out.maps.push_back(id);
      for (const auto& k : doc.keys(id)) visit(*doc.get(id, k));
      break;
    case ObjType::List:
      out.lists.push_back(id);
      for (std::size_t i = 0; i < doc.length(id); ++i) visit(*doc.get(id, i));
      break;
    case ObjType::Text:
      out.texts.push_back(id);
      break;
  }
}

Scalar random_scalar(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
    case 1: return static_cast<std::int64_t>(rng()) ;
    case 2: return static_cast<std::uint64_t>(rng() % 70000);
    default: return rng() % 2 == 0;
  }
}

std::string random_text(std::mt19937_64& rng) {
  static const char* pieces[] = {"a", "b", "SELECT", " ", "é", "€", "😀", "\n"};
  std::string s;
  for (std::size_t n = 1 + rng() % 4; n > 0; --n) s += pieces[rng() % 8];
  return s;
}

void random_edit(Document& doc, std::mt19937_64& rng) {
  static const char* keys[] = {"connections", "saved_queries", "editor", "name", "port", "x"};
  Objects objs;
  collect(doc, ROOT, objs);
  switch (rng() % 6) {
    case 0: {
      const auto& m = objs.maps[rng() % objs.maps.size()];
      ASSERT_TRUE(doc.put(m, keys[rng() % 6], random_scalar(rng)));
      break;
    }
    case 1: {
      const auto& m = objs.maps[rng() % objs.maps.size()];
      ASSERT_TRUE(doc.put_object(m, keys[rng() % 6], static_cast<ObjType>(rng() % 3)));
      break;
    }
    case 2:
    case 3: {
      if (objs.lists.empty()) return random_edit(doc, rng);
      const auto& l = objs.lists[rng() % objs.lists.size()];
      std::size_t len = doc.length(l);
      if (len > 0 && rng() % 4 == 0) {
        ASSERT_TRUE(doc.delete_at(l, rng() % len));
      } else if (rng() % 2) {
        ASSERT_TRUE(doc.insert(l, rng() % (len + 1), random_scalar(rng)));
      } else {
        ASSERT_TRUE(doc.insert_object(l, rng() % (len + 1), static_cast<ObjType>(rng() % 3)));
      }
      break;
    }
    default: {
      if (objs.texts.empty()) return random_edit(doc, rng);
      const auto& t = objs.texts[rng() % objs.texts.size()];
      std::size_t chars = doc.text_chars(t);
      std::size_t pos = rng() % (chars + 1);
      std::size_t del = rng() % 3 == 0 ? rng() % (chars - pos + 1) : 0;
      ASSERT_TRUE(doc.splice_text_chars(t, pos, del, rng() % 4 ? random_text(rng) : ""));
      break;
    }
  }
}

// A change by a fresh actor that lies: its counters jump, or it names an object it cannot have
// seen (its declared past is one early change, or nothing).
Change hostile_change(Document& doc, std::mt19937_64& rng) {
  Change c;
  c.actor = ActorId::random();
  c.seq = 1;
  auto end_of = [](const Change& x) { return x.start_op + x.width() - 1; };
  Objects objs;
  collect(doc, ROOT, objs);
  // A replica's first change made before it received anything has itself alone as causal past.
  const Change* early = nullptr;
  for (const auto& x : doc.changes())
    if (x.seq == 1 && x.deps.empty() && (!early || rng() % 2)) early = &x;
  std::vector<ObjId> foreign;
  for (const auto& m : objs.maps)
    if (early && !m.is_null() && (!(m.actor == early->actor) || m.counter > end_of(*early))) foreign.push_back(m);
  if (rng() % 2 == 0 || foreign.empty()) {
    // Counters far ahead of (or inside) the causal past.
    std::uint64_t past = 0;
    for (const auto& h : doc.heads()) {
      c.deps.push_back(h);
      for (const auto& x : doc.changes())
        if (x.id() == h) past = std::max(past, end_of(x));
    }
    c.start_op = rng() % 2 ? past + 2 + rng() % 1000 : std::max<std::uint64_t>(1, past - rng() % (past + 1));
    if (c.start_op == past + 1) ++c.start_op;
    c.ops.push_back(Op{OpKind::Put, ROOT, "x", {}, {}, std::int64_t{7}});
  } else {
    c.deps.push_back(early->id());
    c.start_op = end_of(*early) + 1;
    c.ops.push_back(Op{OpKind::Put, foreign[rng() % foreign.size()], "name", {}, {}, std::string("forged")});
  }
  return c;
}

class DocConvergence : public ::testing::TestWithParam<int> {};

TEST_P(DocConvergence, RandomConcurrentEditsConverge) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam()));
  const std::size_t n_replicas = 3 + rng() % 3;
  std::vector<Document> replicas;
  for (std::size_t i = 0; i < n_replicas; ++i) replicas.emplace_back();
  std::vector<Change> pool;  // everything published so far
  std::vector<Change> forged;
  std::vector<std::vector<ChangeId>> forged_to(n_replicas);

  for (int round = 0; round < 40; ++round) {
    for (auto& doc : replicas) {
      std::size_t before = doc.changes().size();
      for (std::size_t e = rng() % 4; e > 0; --e) random_edit(doc, rng);
      if (::testing::Test::HasFatalFailure()) return;
      const auto& changes = doc.changes();
      if (changes.size() > before) pool.push_back(changes.back());
    }
    // Partial delivery: each replica receives a random sample, shuffled, some twice.
    for (std::size_t r = 0; r < n_replicas; ++r) {
      Document& doc = replicas[r];
      std::vector<Change> batch;
      for (const auto& c : pool)
        if (rng() % 3 == 0) batch.push_back(c);
      for (std::size_t d = rng() % 3; d > 0 && !pool.empty(); --d) batch.push_back(pool[rng() % pool.size()]);
      if (rng() % 4 == 0) {
        forged.push_back(hostile_change(replicas[rng() % n_replicas], rng));
        batch.push_back(forged.back());
        forged_to[r].push_back(forged.back().id());
      }
      std::shuffle(batch.begin(), batch.end(), rng);
      doc.apply_changes(std::move(batch));
    }
  }
  // Final delivery of everything, in a different random order for each replica.
  for (std::size_t r = 0; r < n_replicas; ++r) {
    Document& doc = replicas[r];
    std::vector<Change> all = pool;
    std::shuffle(all.begin(), all.end(), rng);
    doc.apply_changes(std::move(all));
    EXPECT_EQ(doc.pending_count(), 0u);
    for (const auto& id : forged_to[r]) EXPECT_TRUE(doc.is_refused(id));
    for (const auto& f : forged)
      if (doc.has_change(f.id()))
        ADD_FAILURE() << "a forged change was accepted: start " << f.start_op << " deps " << f.deps.size()
                      << " op " << static_cast<int>(f.ops[0].kind) << " obj " << f.ops[0].obj.counter;
  }
  const std::string expected = dump(replicas[0]);
  EXPECT_GT(expected.size(), 20u);  // the edits really built something
  EXPECT_FALSE(forged.empty());
  const auto heads = replicas[0].heads();
  for (auto& doc : replicas) {
    EXPECT_EQ(dump(doc), expected);
    EXPECT_EQ(doc.heads(), heads);
    // Idempotent: applying everything again changes nothing.
    std::uint64_t rev = doc.revision();
    EXPECT_EQ(doc.apply_changes(std::span<const Change>(pool)), 0u);
    EXPECT_EQ(doc.revision(), rev);
  }
  // Merging replica to replica reaches the same state as well.
  Document fresh;
  for (auto& doc : replicas) fresh.merge(doc);
  EXPECT_EQ(dump(fresh), expected);
  EXPECT_EQ(fresh.heads(), heads);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DocConvergence, ::testing::Range(1, 41));

// A document loaded from a state taken midway (tombstones folded into runs, no changes) must go
// on exactly like the document it was taken from, including when late concurrent changes insert
// next to, or remove, elements that were deleted before the state was taken.
class DocStateConvergence : public ::testing::TestWithParam<int> {};

TEST_P(DocStateConvergence, StatesTakenMidwayMergeLikeFullHistories) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam()) * 7919);
  std::vector<Document> replicas(3);
  std::vector<Change> pool;
  std::vector<Document> states;  // loaded from replica 0's state at various rounds
  for (int round = 0; round < 40; ++round) {
    for (auto& doc : replicas) {
      std::size_t before = doc.changes().size();
      for (std::size_t e = 1 + rng() % 4; e > 0; --e) random_edit(doc, rng);
      if (::testing::Test::HasFatalFailure()) return;
      const auto& changes = doc.changes();
      for (std::size_t i = before; i < changes.size(); ++i) pool.push_back(changes[i]);
    }
    // Replicas 1 and 2 lag behind, so their changes arrive late and concurrent.
    for (std::size_t r = 0; r < replicas.size(); ++r) {
      if (r > 0 && rng() % 3 != 0) continue;
      std::vector<Change> batch = pool;
      std::shuffle(batch.begin(), batch.end(), rng);
      replicas[r].apply_changes(std::move(batch));
    }
    if (round % 8 == 3) {
      std::string bytes;
      replicas[0].encode_state(bytes);
      auto loaded = Document::decode_state({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                           ActorId::random());
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(dump(*loaded), dump(replicas[0]));
      states.push_back(std::move(*loaded));
    }
  }
  for (auto& doc : replicas) doc.apply_changes(std::vector<Change>(pool));
  const std::string expected = dump(replicas[0]);
  for (auto& state : states) {
    std::vector<Change> all = pool;
    std::shuffle(all.begin(), all.end(), rng);
    state.apply_changes(std::move(all));
    EXPECT_TRUE(state.take_refusals().empty());
    EXPECT_EQ(state.pending_count(), 0u);
    EXPECT_EQ(dump(state), expected);
    EXPECT_EQ(state.heads(), replicas[0].heads());
    // And a state of a state.
    std::string bytes;
    state.encode_state(bytes);
    auto again = Document::decode_state({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                        ActorId::random());
    ASSERT_TRUE(again);
    EXPECT_EQ(dump(*again), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DocStateConvergence, ::testing::Range(1, 21));

}  // namespace
