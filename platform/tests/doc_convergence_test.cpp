// Replicas editing concurrently and exchanging changes in random orders, with duplicates and
// partial deliveries, must end identical.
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

class DocConvergence : public ::testing::TestWithParam<int> {};

TEST_P(DocConvergence, RandomConcurrentEditsConverge) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam()));
  const std::size_t n_replicas = 3 + rng() % 3;
  std::vector<Document> replicas;
  for (std::size_t i = 0; i < n_replicas; ++i) replicas.emplace_back();
  std::vector<Change> pool;  // everything published so far

  for (int round = 0; round < 40; ++round) {
    for (auto& doc : replicas) {
      std::size_t before = doc.changes().size();
      for (std::size_t e = rng() % 4; e > 0; --e) random_edit(doc, rng);
      if (::testing::Test::HasFatalFailure()) return;
      const auto& changes = doc.changes();
      if (changes.size() > before) pool.push_back(changes.back());
    }
    // Partial delivery: each replica receives a random sample, shuffled, some twice.
    for (auto& doc : replicas) {
      std::vector<Change> batch;
      for (const auto& c : pool)
        if (rng() % 3 == 0) batch.push_back(c);
      for (std::size_t d = rng() % 3; d > 0 && !pool.empty(); --d) batch.push_back(pool[rng() % pool.size()]);
      std::shuffle(batch.begin(), batch.end(), rng);
      doc.apply_changes(std::move(batch));
    }
  }
  // Final delivery of everything, in a different random order for each replica.
  for (auto& doc : replicas) {
    std::vector<Change> all = pool;
    std::shuffle(all.begin(), all.end(), rng);
    doc.apply_changes(std::move(all));
    EXPECT_EQ(doc.pending_count(), 0u);
  }
  const std::string expected = dump(replicas[0]);
  EXPECT_GT(expected.size(), 20u);  // the edits really built something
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

}  // namespace
