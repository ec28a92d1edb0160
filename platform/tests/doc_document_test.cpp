/*
 * Tests one Document's map, list and text writes, then replicas with fixed actors that merge
 * concurrent edits, the actor, sequence and dependencies each change carries, out-of-order
 * delivery, save and load, and the diffing text splice. Every test builds its own documents, and
 * whole documents are compared through dump. Fixed actors make the conflict winner predictable,
 * since ties go to the greater actor.
 */
#include <gtest/gtest.h>

#include "doc_test_util.h"
#include "vesk_doc/change.h"
#include "vesk_doc/diff.h"
#include "vesk_doc/document.h"

using namespace vesk_doc;
using vesk_doc::testing::dump;

namespace {

// Only the first byte is set from n, so actor(1) orders below actor(2).
ActorId actor(std::uint8_t n) {
  ActorId a;
  a.bytes[0] = n;
  return a;
}

TEST(DocDocument, ScalarsObjectsAndListsReadBack) {
  Document doc;
  ASSERT_TRUE(doc.put(ROOT, "s", std::string("text")));
  ASSERT_TRUE(doc.put(ROOT, "i", std::int64_t{-5}));
  ASSERT_TRUE(doc.put(ROOT, "u", std::uint64_t{5432}));
  ASSERT_TRUE(doc.put(ROOT, "b", true));
  EXPECT_EQ(doc.get(ROOT, "s"), Value(std::string("text")));
  EXPECT_EQ(doc.get(ROOT, "i"), Value(std::int64_t{-5}));
  EXPECT_EQ(doc.get(ROOT, "u"), Value(std::uint64_t{5432}));
  EXPECT_EQ(doc.get(ROOT, "b"), Value(true));
  EXPECT_FALSE(doc.get(ROOT, "missing"));

  auto list = doc.put_object(ROOT, "connections", ObjType::List);
  ASSERT_TRUE(list);
  auto first = doc.insert_object(*list, 0, ObjType::Map);
  ASSERT_TRUE(first);
  ASSERT_TRUE(doc.put(*first, "id", std::string("a")));
  ASSERT_TRUE(doc.insert(*list, 1, std::int64_t{7}));
  auto head = doc.insert_object(*list, 0, ObjType::Map);  // before the first
  ASSERT_TRUE(head);
  // The second insert at index 0 gives the order head, first, 7.
  EXPECT_EQ(doc.length(*list), 3u);
  EXPECT_EQ(doc.get_object(*list, 0, ObjType::Map), *head);
  EXPECT_EQ(doc.get_object(*list, 1, ObjType::Map), *first);
  // A type mismatch yields nothing even though an element sits at that index.
  EXPECT_FALSE(doc.get_object(*list, 1, ObjType::List));
  EXPECT_EQ(doc.get(*list, 2), Value(std::int64_t{7}));
  EXPECT_FALSE(doc.get(*list, 3));
  EXPECT_EQ(doc.get_object(ROOT, "connections", ObjType::List), *list);
  // Removing head moves first back to index 0.
  ASSERT_TRUE(doc.delete_at(*list, 0));
  EXPECT_EQ(doc.length(*list), 2u);
  EXPECT_EQ(doc.get_object(*list, 0, ObjType::Map), *first);

  // Replacing an object by a scalar and deleting keys.
  ASSERT_TRUE(doc.put(ROOT, "connections", std::string("gone")));
  // The key survives with a scalar, so a lookup expecting a list finds none.
  EXPECT_FALSE(doc.get_object(ROOT, "connections", ObjType::List));
  ASSERT_TRUE(doc.delete_key(ROOT, "s"));
  EXPECT_FALSE(doc.get(ROOT, "s"));
  // Keys come back sorted; "s" is gone and "connections" stays.
  EXPECT_EQ(doc.keys(ROOT), (std::vector<std::string>{"b", "connections", "i", "u"}));
}

TEST(DocDocument, WritesRefuseWrongTargets) {
  Document doc;
  auto list = *doc.put_object(ROOT, "l", ObjType::List);
  auto text = *doc.put_object(ROOT, "t", ObjType::Text);
  // Each write targets the wrong kind of object or an invalid place. Valid list positions for
  // insert are 0..length, so 1 is refused on the empty list. ObjId{99, actor(9)} names no object
  // here.
  EXPECT_FALSE(doc.put(list, "k", true));
  EXPECT_FALSE(doc.insert(ROOT, 0, true));
  EXPECT_FALSE(doc.insert(list, 1, true));
  EXPECT_FALSE(doc.delete_at(list, 0));
  EXPECT_FALSE(doc.splice_text(list, 0, 0, "x"));
  EXPECT_FALSE(doc.put(ObjId{99, actor(9)}, "k", true));
  // Byte offsets: a is 0, é is 1–2, € is 3–5, 😀 is 6–9 and b is 10, 11 bytes in all. So pos 2 is
  // inside é, and 12 is past the end.
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "aé€😀b"));  // 1 + 2 + 3 + 4 + 1 bytes
  struct Case { std::size_t pos, del; std::string ins; };
  for (const auto& c : std::vector<Case>{{2, 0, "x"},       // inside é
                                         {1, 1, ""},        // deletion ends inside é
                                         {12, 0, "x"},      // past the end
                                         {10, 2, ""},       // deletion past the end
                                         {0, 0, "\xff"},    // not UTF-8
                                         {0, 0, "\xed\xa0\x80"}}) {  // surrogate
    EXPECT_FALSE(doc.splice_text(text, c.pos, c.del, c.ins)) << c.pos << " " << c.del;
  }
  // Every refused splice left the text untouched, with no partial edit.
  EXPECT_EQ(doc.text(text), "aé€😀b");
}

TEST(DocDocument, TextSplicesInBytesAndCharacters) {
  Document doc;
  auto text = *doc.put_object(ROOT, "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "SELECT 1;"));
  // Byte 7 is the '1' of "SELECT 1;"; one byte is removed and "'é'" goes in its place.
  ASSERT_TRUE(doc.splice_text(text, 7, 1, "'é'"));
  EXPECT_EQ(doc.text(text), "SELECT 'é';");
  // length counts bytes, where é takes two, giving 12; text_chars counts characters, giving 11.
  EXPECT_EQ(doc.length(text), 12u);
  EXPECT_EQ(doc.text_chars(text), 11u);
  // Character 8 is é: "SELECT" is 0–5, the space 6 and the quote 7.
  ASSERT_TRUE(doc.splice_text_chars(text, 8, 1, "€€"));  // replace é by characters
  EXPECT_EQ(doc.text(text), "SELECT '€€';");
  // Deleting the full byte length empties the text, and it still accepts inserts afterwards.
  ASSERT_TRUE(doc.splice_text(text, 0, doc.length(text), ""));
  EXPECT_EQ(doc.text(text), "");
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "x"));
  EXPECT_EQ(doc.text(text), "x");
}

TEST(DocDocument, ConcurrentPutsPickTheGreatestOpIdEverywhere) {
  // Neither replica has seen the other's put, so the two writes are concurrent.
  Document a(actor(1)), b(actor(2));
  ASSERT_TRUE(a.put(ROOT, "name", std::string("from a")));
  ASSERT_TRUE(b.put(ROOT, "name", std::string("from b")));
  a.merge(b);
  b.merge(a);
  // Same counter on both sides: the greater actor wins.
  EXPECT_EQ(a.get(ROOT, "name"), Value(std::string("from b")));
  EXPECT_EQ(b.get(ROOT, "name"), Value(std::string("from b")));
  // get_all keeps both conflicting values, while get returns only the winner.
  EXPECT_EQ(a.get_all(ROOT, "name").size(), 2u);
  // A later write that saw both replaces both.
  ASSERT_TRUE(a.put(ROOT, "name", std::string("resolved")));
  b.merge(a);
  EXPECT_EQ(b.get_all(ROOT, "name"), std::vector<Value>{Value(std::string("resolved"))});
  EXPECT_EQ(a.heads(), b.heads());
}

TEST(DocDocument, ConcurrentTypingAtOnePlaceKeepsRunsTogether) {
  Document a(actor(1));
  auto text = *a.put_object(ROOT, "sql", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, "SELECT ;"));
  Document b(actor(2));
  b.merge(a);
  // Both replicas insert at byte 7, just before ';', starting from the same merged base.
  ASSERT_TRUE(a.splice_text(text, 7, 0, "one"));
  ASSERT_TRUE(b.splice_text(text, 7, 0, "two"));
  ASSERT_TRUE(b.splice_text(text, 0, 1, ""));  // and a deletion elsewhere
  a.merge(b);
  b.merge(a);
  EXPECT_EQ(a.text(text), b.text(text));
  // Each replica's typed run stays contiguous, in either order. b's removal of 'S' applies as
  // well.
  EXPECT_TRUE(a.text(text) == "ELECT onetwo;" || a.text(text) == "ELECT twoone;") << a.text(text);
}

TEST(DocDocument, ChangesCarryActorSequenceAndDependencies) {
  Document a(actor(1)), b(actor(2));
  ASSERT_TRUE(a.put(ROOT, "x", true));
  // commit closes a's first change, so the put of "y" forms a second one with seq 2.
  a.commit();
  ASSERT_TRUE(a.put(ROOT, "y", true));
  b.merge(a);
  ASSERT_TRUE(b.put(ROOT, "z", true));
  const auto& changes = b.changes();
  // b's own put counts as the third change here without an explicit commit.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[2].actor, actor(2));
  EXPECT_EQ(changes[2].seq, 1u);
  // The dependency list holds just a's head, seq 2, which b had merged.
  EXPECT_EQ(changes[2].deps, (std::vector<ChangeId>{{actor(1), 2}}));
  EXPECT_EQ(b.heads(), (std::vector<ChangeId>{{actor(2), 1}}));
  // Only what `a` lacks is offered to it.
  auto missing = b.changes_since(a.heads());
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].id(), (ChangeId{actor(2), 1}));

  // Every change must survive encode_change and decode_change as an equal Change.
  for (const auto& c : changes) {
    std::string bytes;
    encode_change(c, bytes);
    auto back = decode_change({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
  }
}

TEST(DocDocument, ChangesWithMissingDependenciesWaitForThem) {
  Document a(actor(1));
  auto list = *a.put_object(ROOT, "l", ObjType::List);
  a.commit();
  // One commit per insert gives six changes: the list's creation, then five appends of 0..4.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.insert(list, a.length(list), std::int64_t{i}));
    a.commit();
  }
  std::vector<Change> changes = a.changes();
  Document b(actor(2));
  std::vector<Change> reversed(changes.rbegin(), changes.rend());
  // The first five of the reversed list are the inserts without the list creation. None can apply,
  // so all five wait as pending.
  EXPECT_EQ(b.apply_changes(std::span<const Change>(reversed).first(5)), 0u);
  EXPECT_EQ(b.pending_count(), 5u);
  // The creation unblocks the five pending inserts, making 6. The five duplicates in this batch
  // are not counted again.
  EXPECT_EQ(b.apply_changes(std::span<const Change>(reversed)), 6u);
  EXPECT_EQ(b.pending_count(), 0u);
  EXPECT_EQ(dump(a), dump(b));
  std::uint64_t rev = b.revision();
  EXPECT_EQ(b.apply_changes(std::span<const Change>(changes)), 0u);  // idempotent
  EXPECT_EQ(b.revision(), rev);
}

TEST(DocDocument, SaveAndLoadRoundTrip) {
  Document a(actor(1));
  auto editor = *a.put_object(ROOT, "editor", ObjType::Map);
  auto sql = *a.put_object(editor, "sql", ObjType::Text);
  ASSERT_TRUE(a.splice_text(sql, 0, 0, "SELECT 1;"));
  ASSERT_TRUE(a.put(ROOT, "port", std::int64_t{5432}));
  std::string saved = a.save();
  auto loaded = Document::load({reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(dump(*loaded), dump(a));
  EXPECT_EQ(loaded->heads(), a.heads());
  // A loaded document writes under an actor of its own, not the saver's.
  EXPECT_NE(loaded->actor(), a.actor());
  // One byte short, the saved data must fail to load rather than yield a partial document.
  saved.resize(saved.size() - 1);
  EXPECT_FALSE(Document::load({reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()}));
}

struct DiffCase {
  std::string before, after;
  // These are upper bounds on what the diff may remove and insert, not exact counts.
  std::size_t max_deleted, max_inserted;  // in characters
};

TEST(DocDiff, SplicesOnlyWhatDiffers) {
  // For example, "SELECT 1;" to "SELECT 12;" shares the prefix "SELECT 1" and the suffix ";", so
  // one inserted character suffices.
  const std::vector<DiffCase> cases = {
      {"", "SELECT 1;", 0, 9},
      {"SELECT 1;", "", 9, 0},
      {"SELECT 1;", "SELECT 1;", 0, 0},
      {"SELECT 1;", "SELECT 12;", 0, 1},
      {"SELECT a, b FROM t;", "SELECT a FROM t WHERE x;", 3, 8},
      {"héllo wörld", "hallo wörld!", 1, 2},
      {"é", "è", 1, 1},  // shared lead byte must not split a character
      {"abcabba", "cbabac", 3, 2},
      {"€€€", "€x€", 1, 1},
  };
  for (const auto& c : cases) {
    Document doc;
    auto text = *doc.put_object(ROOT, "t", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, c.before));
    doc.commit();
    std::size_t before_changes = doc.changes().size();
    // The text is brought to c.after through splices limited to the span that differs.
    ASSERT_TRUE(splice_text_diffed(doc, text, c.after));
    EXPECT_EQ(doc.text(text), c.after);
    std::size_t deleted = 0, inserted = 0;
    const auto& changes = doc.changes();
    // A Remove counts one per predecessor, that is per removed character. Any other op counts its
    // width in inserted characters.
    for (std::size_t i = before_changes; i < changes.size(); ++i)
      for (const auto& op : changes[i].ops)
        (op.kind == OpKind::Remove ? deleted : inserted) += op.kind == OpKind::Remove ? op.pred.size() : op.width();
    EXPECT_LE(deleted, c.max_deleted) << c.before << " -> " << c.after;
    EXPECT_LE(inserted, c.max_inserted) << c.before << " -> " << c.after;
  }
  Document doc;
  // ROOT is a map, so a text splice on it is refused.
  EXPECT_FALSE(splice_text_diffed(doc, ROOT, "x"));
}

TEST(DocDiff, HugeRewritesStayCorrect) {
  Document doc;
  auto text = *doc.put_object(ROOT, "t", ObjType::Text);
  std::string a, b;
  // Strides 7 and 11 make strings that share little, testing correctness of a 20000-character diff
  // without bounding its size.
  for (int i = 0; i < 20000; ++i) {
    a += static_cast<char>('a' + (i * 7) % 26);
    b += static_cast<char>('a' + (i * 11) % 26);
  }
  ASSERT_TRUE(doc.splice_text(text, 0, 0, a));
  ASSERT_TRUE(splice_text_diffed(doc, text, b));
  EXPECT_EQ(doc.text(text), b);
}

}  // namespace
