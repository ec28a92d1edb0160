// Text kept as runs of characters must behave exactly like text kept one character per element:
// replicas that paste long texts, type, and delete across runs, exchanging changes in random
// orders (some loaded from a state taken midway), must all end with the text a plain
// one-element-per-character RGA gives for the same changes; and every local edit must do to the
// text what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <unordered_map>

#include "vesk_base/utf8.h"
#include "vesk_doc/document.h"

using namespace vesk_doc;

namespace {

// The reference: one element per character, placed and removed one at a time.
struct PlainText {
  struct Element {
    OpId id;
    std::string ch;
    bool visible = true;
  };
  std::list<Element> elements;
  std::unordered_map<OpId, std::list<Element>::iterator, OpIdHash> by_id;

  void apply(const Change& c, const ObjId& text) {
    std::uint64_t counter = c.start_op;
    for (const auto& op : c.ops) {
      if (op.obj == text && op.kind == OpKind::InsertText) {
        const auto& s = std::get<std::string>(op.value);
        auto pos = op.ref.is_null() ? elements.begin() : std::next(by_id.at(op.ref));
        const OpId first{counter, c.actor};
        while (pos != elements.end() && first < pos->id) ++pos;
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < s.size(); ++k) {
          std::size_t len = vesk_base::utf8::sequence_length(static_cast<unsigned char>(s[i]));
          const OpId id{counter + k, c.actor};
          by_id.emplace(id, elements.insert(pos, Element{id, s.substr(i, len)}));
          i += len;
        }
      } else if (op.obj == text && op.kind == OpKind::Remove) {
        for (const auto& p : op.pred)
          if (auto it = by_id.find(p); it != by_id.end()) it->second->visible = false;
      }
      counter += op.width();
    }
  }
  std::string text() const {
    std::string out;
    for (const auto& e : elements)
      if (e.visible) out += e.ch;
    return out;
  }
};

// Byte offset of character `chars` in valid UTF-8.
std::size_t byte_of(const std::string& s, std::size_t chars) {
  std::size_t b = 0;
  for (; chars > 0 && b < s.size(); --chars) b += vesk_base::utf8::sequence_length(static_cast<unsigned char>(s[b]));
  return b;
}

std::string random_text(std::mt19937_64& rng, std::size_t max_chars) {
  static const char* ascii[] = {"a", "b", "c", " ", "\n", "SELECT"};
  static const char* mixed[] = {"a", "é", "€", "😀", " ", "ü"};
  const bool only_ascii = rng() % 2 == 0;
  std::string s;
  for (std::size_t n = 1 + rng() % max_chars; n > 0; --n) s += (only_ascii ? ascii : mixed)[rng() % 6];
  return s;
}

// One local edit, checked against the same edit done on the plain string.
void random_edit(Document& doc, const ObjId& text, std::mt19937_64& rng) {
  const std::string before = doc.text(text);
  const std::size_t chars = doc.text_chars(text);
  ASSERT_EQ(chars, vesk_base::utf8::count_scalars(before));
  const std::size_t pos = rng() % (chars + 1);
  switch (rng() % 5) {
    case 0: {  // a paste, often longer than a run
      std::string s = random_text(rng, 600);
      ASSERT_TRUE(doc.splice_text_chars(text, pos, 0, s));
      std::string want = before;
      want.insert(byte_of(before, pos), s);
      ASSERT_EQ(doc.text(text), want);
      break;
    }
    case 1: {  // typing, one keystroke per change, which grows a run
      std::string want = before;
      std::size_t at = byte_of(before, pos);
      for (std::size_t n = 1 + rng() % 40; n > 0; --n) {
        std::string ch = random_text(rng, 1).substr(0, 1) == "S" ? "S" : random_text(rng, 1);
        ch = ch.substr(0, vesk_base::utf8::sequence_length(static_cast<unsigned char>(ch[0])));
        ASSERT_TRUE(doc.splice_text(text, at, 0, ch));
        doc.commit();
        want.insert(at, ch);
        at += ch.size();
      }
      ASSERT_EQ(doc.text(text), want);
      break;
    }
    case 2:
    case 3: {  // a deletion, by characters or by bytes, sometimes long
      const std::size_t del = rng() % 4 == 0 ? rng() % (chars - pos + 1) : std::min<std::size_t>(chars - pos, rng() % 8);
      const std::size_t from = byte_of(before, pos), to = byte_of(before, pos + del);
      if (rng() % 2) {
        ASSERT_TRUE(doc.splice_text_chars(text, pos, del, ""));
      } else {
        ASSERT_TRUE(doc.splice_text(text, from, to - from, ""));
      }
      std::string want = before;
      want.erase(from, to - from);
      ASSERT_EQ(doc.text(text), want);
      break;
    }
    default: {  // a byte offset inside a character is refused and changes nothing
      const std::size_t at = byte_of(before, pos);
      if (at < before.size() && vesk_base::utf8::sequence_length(static_cast<unsigned char>(before[at])) > 1) {
        EXPECT_FALSE(doc.splice_text(text, at + 1, 0, "x"));
        EXPECT_FALSE(doc.splice_text(text, 0, at + 1, ""));
        ASSERT_EQ(doc.text(text), before);
      }
      std::string want = before;
      ASSERT_TRUE(doc.splice_text(text, at, 0, "→"));
      want.insert(at, "→");
      ASSERT_EQ(doc.text(text), want);
      break;
    }
  }
}

class DocRuns : public ::testing::TestWithParam<int> {};

TEST_P(DocRuns, RunsMergeLikeOneElementPerCharacter) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(GetParam()) * 104729);
  std::vector<Document> replicas(3);
  const ObjId text = *replicas[0].put_object(ROOT, "sql", ObjType::Text);
  std::vector<Change> pool = replicas[0].changes();
  for (auto& doc : replicas) doc.apply_changes(std::vector<Change>(pool));

  std::vector<Document> states;  // loaded from a replica's state midway, tombstones folded
  for (int round = 0; round < 24; ++round) {
    for (auto& doc : replicas) {
      const std::size_t before = doc.changes().size();
      for (std::size_t e = 1 + rng() % 3; e > 0; --e) {
        random_edit(doc, text, rng);
        if (::testing::Test::HasFatalFailure()) return;
      }
      const auto& changes = doc.changes();
      pool.insert(pool.end(), changes.begin() + static_cast<std::ptrdiff_t>(before), changes.end());
    }
    // Partial, shuffled deliveries: edits land inside runs made concurrently elsewhere.
    for (auto& doc : replicas) {
      if (rng() % 2) continue;
      std::vector<Change> batch;
      for (const auto& c : pool)
        if (rng() % 2) batch.push_back(c);
      std::shuffle(batch.begin(), batch.end(), rng);
      doc.apply_changes(std::move(batch));
    }
    if (round % 6 == 2) {
      Document& from = replicas[rng() % replicas.size()];
      std::string bytes;
      from.encode_state(bytes);
      auto loaded = Document::decode_state({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                           ActorId::random());
      ASSERT_TRUE(loaded) << loaded.error();
      ASSERT_EQ(loaded->text(text), from.text(text));
      states.push_back(std::move(*loaded));
    }
  }

  for (auto& doc : replicas) {
    std::vector<Change> all = pool;
    std::shuffle(all.begin(), all.end(), rng);
    doc.apply_changes(std::move(all));
    ASSERT_EQ(doc.pending_count(), 0u);
  }
  PlainText plain;
  for (const auto& c : replicas[0].changes()) plain.apply(c, text);
  const std::string expected = plain.text();
  EXPECT_GT(expected.size(), 100u);
  for (auto& doc : replicas) {
    EXPECT_EQ(doc.text(text), expected);
    EXPECT_EQ(doc.length(text), expected.size());
    EXPECT_EQ(doc.text_chars(text), vesk_base::utf8::count_scalars(expected));
  }
  for (auto& state : states) {
    std::vector<Change> all = pool;
    std::shuffle(all.begin(), all.end(), rng);
    state.apply_changes(std::move(all));
    EXPECT_TRUE(state.take_refusals().empty());
    EXPECT_FALSE(state.state_damaged());
    EXPECT_EQ(state.text(text), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DocRuns, ::testing::Range(1, 9));

// A state holds "abcd" as one visible stretch with another device's tombstones between c and d.
// Typing after the state and a late change made without the state in its past must land where
// they would in the full history, which unfolds the stretch in the middle of a run.
TEST(DocRunsState, LateInsertionsBetweenARunAndTombstonesLandWhereTheyWould) {
  Document a, b, c;
  const ObjId text = *a.put_object(ROOT, "sql", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, "abcdef"));
  b.merge(a);
  ASSERT_TRUE(b.splice_text(text, 3, 0, "XY"));
  ASSERT_TRUE(b.splice_text(text, 3, 2, ""));
  a.merge(b);
  c.merge(b);
  ASSERT_TRUE(a.splice_text(text, 4, 1, ""));  // "e", which c does not see
  ASSERT_TRUE(c.splice_text(text, 3, 0, "1"));  // after c, so before X and Y
  std::string bytes;
  a.encode_state(bytes);
  auto loaded = Document::decode_state({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                       ActorId::random());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->text(text), "abcdf");
  ASSERT_TRUE(loaded->splice_text(text, 4, 0, "2"));  // after d, so before the tombstone e
  loaded->apply_changes(c.changes());
  a.apply_changes(loaded->changes());
  a.apply_changes(c.changes());
  EXPECT_FALSE(loaded->state_damaged());
  EXPECT_EQ(a.text(text), "abc1d2f");
  EXPECT_EQ(loaded->text(text), a.text(text));
}

}  // namespace
