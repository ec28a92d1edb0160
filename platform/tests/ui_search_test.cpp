// The search catalog: normalisation, tokens and grams, substring queries through the trigram
// index (and the same answers from the scanning fallback), ranking, paging with cursors tied to
// a generation, the page cap, refusals that keep the previous index, and concurrent queries
// that see one whole index during a refill.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "vesk_actions/resource.h"
#include "vesk_ui/search/search_catalog.h"
#include "vesk_ui/search/search_text.h"

namespace vesk_ui {
namespace {

// resource_address copies address before the target construction moves from it, so both hold the
// same text. That match is what replace demands of every record.
SearchRecord record(std::string address, std::string title, std::string text, std::string action = "open") {
  SearchRecord r;
  r.resource_address = address;
  r.search_text = std::move(text);
  r.result.provider = "Test";
  r.result.title = std::move(title);
  r.result.target = vesk_actions::ActionAddress{std::move(address), std::move(action)}.encode();
  return r;
}

std::vector<std::string> titles(const SearchPage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.results) out.push_back(r.title);
  return out;
}

// Options{false} makes the catalog answer by scanning instead of through the trigram index.
std::shared_ptr<SearchCatalog> make_catalog(bool trigram = true) {
  auto catalog = SearchCatalog::create("Test", SearchCatalog::Options{trigram});
  EXPECT_TRUE(catalog.has_value());
  return *catalog;
}

TEST(SearchText, NormalisesCaseAccentsAndSeparators) {
  // Normalisation lowercases, strips accents, folds compatibility forms, turns separators and
  // invalid bytes into single spaces and trims the ends. Text of separators alone becomes empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Album_Title (ÉTÉ)", "album title ete"},
      {"  public.tracks  Table ", "public tracks table"},
      {"Straße", "strasse"},
      {"İstanbul", "istanbul"},
      {"ﬁle №5", "file no5"},  // compatibility forms
      {"曲目 一覧", "曲目 一覧"},
      {"a\xff" "b", "a b"},  // a byte that is not UTF-8 separates
      {"---", ""},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_search_text(in), out) << in;
}

// Tokens split on spaces, and grams are every window of three characters; both keep only a value's
// first occurrence. "abab" yields aba, bab and aba again, so two grams remain. Text under three
// characters yields no grams.
TEST(SearchText, TokensAndGramsAreDistinctInFirstOrder) {
  EXPECT_EQ(index_tokens("public tracks table tracks"), (std::vector<std::string>{"public", "tracks", "table"}));
  EXPECT_TRUE(index_tokens("").empty());
  EXPECT_EQ(index_grams("abab"), (std::vector<std::string>{"aba", "bab"}));
  EXPECT_EQ(index_grams("a bc"), (std::vector<std::string>{"a b", " bc"}));
  EXPECT_EQ(index_grams("é中ü"), (std::vector<std::string>{"é中ü"}));  // three characters, not three bytes
  EXPECT_TRUE(index_grams("ab").empty());
}

// The parameter picks the search path: true for the trigram index, false for the scanning
// fallback.
class SearchCatalogTest : public ::testing::TestWithParam<bool> {};

TEST_P(SearchCatalogTest, FindsSubstringsOfEveryWordRankedByTitle) {
  auto catalog = make_catalog(GetParam());
  // r/4 "Tracks" and r/3 "tracks" normalise alike and have equal length. That is why record order
  // puts "tracks" first in the answer below.
  ASSERT_TRUE(catalog
                  ->replace({
                      record("r/1", "soundtracks", "music soundtracks Table"),
                      record("r/2", "track_notes", "music track_notes Table"),
                      record("r/3", "tracks", "music tracks Table"),
                      record("r/4", "Tracks", "Tracks database"),
                      record("r/5", "albums", "music albums Table"),
                      record("r/6", "track_id", "music tracks track_id integer"),
                      record("r/7", "genres", "music genres View"),
                  })
                  .has_value());
  // Reports whether the index was actually built, not just requested.
  EXPECT_EQ(catalog->stats().trigram, GetParam());

  // "TRAC" normalises to "trac". albums and genres hold no such text, so five of the seven records
  // match.
  auto page = catalog->query_page("TRAC", std::nullopt, 50);
  ASSERT_TRUE(page.has_value()) << page.error();
  // Title starting with the query first (shorter titles first), then the rest in record order.
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"tracks", "Tracks", "track_id", "track_notes", "soundtracks"}));

  // An exact title beats a longer one that starts the same way.
  EXPECT_EQ(titles(*catalog->query_page("track id", std::nullopt, 50)), (std::vector<std::string>{"track_id"}));
  // Every word must match; short words are checked too.
  // ("integer" holds "ge" too, but only "genres" has a word starting with the query's text.)
  EXPECT_EQ(titles(*catalog->query_page("music ge", std::nullopt, 50)),
            (std::vector<std::string>{"genres", "track_id"}));
  EXPECT_EQ(titles(*catalog->query_page("view genres", std::nullopt, 50)), (std::vector<std::string>{"genres"}));
  // "al" is shorter than a gram yet still matches. "albums" holds it, while no other record does.
  EXPECT_EQ(titles(*catalog->query_page("al", std::nullopt, 50)), (std::vector<std::string>{"albums"}));
  // A single unmatched word empties the whole answer.
  EXPECT_TRUE(catalog->query_page("tracks zzz", std::nullopt, 50)->results.empty());
  EXPECT_TRUE(catalog->query_page("  ", std::nullopt, 50)->results.empty());
  // A page size of 0 returns no results rather than an error.
  EXPECT_TRUE(catalog->query_page("tracks", std::nullopt, 0)->results.empty());
}

// Every title has the same length and the same prefix, so ranking keeps record order. That is what
// lets the first and last titles be predicted.
TEST_P(SearchCatalogTest, PagesCoverTheWholeAnswerAndCapAt256) {
  auto catalog = make_catalog(GetParam());
  std::vector<SearchRecord> records;
  for (int i = 0; i < 600; ++i)
    records.push_back(record(fmt::format("r/{}", i), fmt::format("item {:03}", i), fmt::format("item {:03}", i)));
  ASSERT_TRUE(catalog->replace(records).has_value());

  // Asking for 1000 results is cut to kMaxPageSize, not refused.
  auto capped = catalog->query_page("item", std::nullopt, 1000);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->results.size(), SearchCatalog::kMaxPageSize);

  std::vector<std::string> paged;
  std::optional<SearchCursor> cursor;
  int pages = 0;
  do {
    auto page = catalog->query_page("item", cursor, 70);
    ASSERT_TRUE(page.has_value()) << page.error();
    for (auto& t : titles(*page)) paged.push_back(t);
    cursor = page->next;
    ++pages;
  } while (cursor);
  // The answer is 8 full pages of 70, which gives 560, plus a last page of 40.
  EXPECT_EQ(pages, 9);  // 600 / 70, rounded up
  ASSERT_EQ(paged.size(), 600u);
  // The set check proves that no title repeats across page boundaries.
  EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), 600u);
  EXPECT_EQ(paged.front(), "item 000");
  EXPECT_EQ(paged.back(), "item 599");
}

INSTANTIATE_TEST_SUITE_P(TrigramAndScan, SearchCatalogTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Trigram") : std::string("Scan"); });

// The fixed seed 7 keeps the 400 records identical on every run. Both catalogs receive the same
// records.
TEST(SearchCatalog, IndexAndScanGiveTheSameAnswers) {
  auto indexed = make_catalog(true);
  auto scanned = make_catalog(false);
  ASSERT_TRUE(indexed->stats().trigram) << "this SQLite has no trigram tokenizer";
  const char* words[] = {"track", "album", "artist", "genre", "invoice", "line", "media", "play", "list", "customer",
                         "employee", "id", "name", "total", "price", "date", "Ünit", "bill"};
  std::mt19937 rng(7);
  std::vector<SearchRecord> records;
  for (int i = 0; i < 400; ++i) {
    std::string title = fmt::format("{}_{}", words[rng() % std::size(words)], words[rng() % std::size(words)]);
    std::string text = fmt::format("{} {} {}", words[rng() % std::size(words)], title, words[rng() % std::size(words)]);
    records.push_back(record(fmt::format("r/{}", i), title, text));
  }
  ASSERT_TRUE(indexed->replace(records).has_value());
  ASSERT_TRUE(scanned->replace(records).has_value());
  // The queries cover a single character, text spanning a separator ("e n"), several words, an
  // accented and an unaccented form of the same word, and a miss.
  for (std::string_view q : {"tra", "trac", "ack", "id", "i", "list play", "unit", "ünit", "e n", "bill name", "xyz"}) {
    auto a = indexed->query_page(q, std::nullopt, 256);
    auto b = scanned->query_page(q, std::nullopt, 256);
    ASSERT_TRUE(a.has_value() && b.has_value()) << q;
    EXPECT_EQ(a->results, b->results) << q;
  }
}

// A catalog starts at generation 0, and each accepted replace adds one. A cursor is bound to the
// generation and the normalised query it came from.
TEST(SearchCatalog, CursorsBelongToOneGenerationAndOneQuery) {
  auto catalog = make_catalog();
  EXPECT_EQ(catalog->generation(), 0u);
  EXPECT_TRUE(catalog->query_page("anything", std::nullopt, 10)->results.empty());  // before any refill

  std::vector<SearchRecord> records;
  for (int i = 0; i < 30; ++i) records.push_back(record(fmt::format("r/{}", i), fmt::format("Local {}", i), "Local"));
  ASSERT_TRUE(catalog->replace(records).has_value());
  auto first = catalog->query_page("local", std::nullopt, 10);
  ASSERT_TRUE(first.has_value() && first->next.has_value());
  EXPECT_EQ(first->generation, 1u);
  EXPECT_TRUE(catalog->cursor_is_current(*first->next));
  // " LOCAL " normalises to "local", so it counts as the same query.
  EXPECT_TRUE(catalog->query_page(" LOCAL ", first->next, 10).has_value());  // the same query, normalised
  auto other = catalog->query_page("loc", first->next, 10);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "the cursor belongs to another query");

  // Changing one record and replacing moves the catalog to generation 2. That leaves 29 records
  // matching "local".
  records[0].result.title = "Reports";
  records[0].search_text = "Reports";
  ASSERT_TRUE(catalog->replace(records).has_value());
  EXPECT_FALSE(catalog->cursor_is_current(*first->next));
  auto stale = catalog->query_page("local", first->next, 10);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "the search index changed since this cursor was issued");
  EXPECT_EQ(titles(*catalog->query_page("reports", std::nullopt, 10)), (std::vector<std::string>{"Reports"}));
  EXPECT_EQ(catalog->query_page("local", std::nullopt, 100)->results.size(), 29u);
}

// A replace is checked as a whole before anything changes. A refused one keeps generation 1 and
// the old contents.
TEST(SearchCatalog, RefusedRefillKeepsThePreviousIndex) {
  auto catalog = make_catalog();
  ASSERT_TRUE(catalog->replace({record("r/1", "tracks", "tracks")}).has_value());

  struct Case {
    std::string_view name;
    SearchRecord bad;
    std::string_view error;
  };
  SearchRecord no_address = record("r/2", "x", "x");
  no_address.resource_address.clear();
  SearchRecord no_target = record("r/2", "x", "x");
  no_target.result.target.clear();
  SearchRecord elsewhere = record("r/2", "x", "x");
  elsewhere.result.target = vesk_actions::ActionAddress{"r/3", "open"}.encode();
  SearchRecord garbled = record("r/2", "x", "x");
  garbled.result.target = "r/2";
  const Case cases[] = {
      {"no address", no_address, "record 1 has no resource address"},
      {"no target", no_target, "record 1 has no target action"},
      {"another resource", elsewhere, "record 1 targets r/3 instead of its own resource r/2"},
      {"not an address", garbled, "record 1 has a bad target: an action address needs a \"#\""},
  };
  for (const auto& c : cases) {
    // The faulty record is the second in the list, and the error calls it record 1, so records are
    // counted from zero.
    auto r = catalog->replace({record("r/0", "albums", "albums"), c.bad});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(catalog->generation(), 1u) << c.name;
    EXPECT_EQ(titles(*catalog->query_page("tracks", std::nullopt, 10)), (std::vector<std::string>{"tracks"}))
        << c.name;
  }
  // "tracks" has 6 characters and the grams tra, rac, ack and cks, which is 4, from one token.
  auto stats = catalog->stats();
  EXPECT_EQ(stats.records, 1u);
  EXPECT_EQ(stats.characters, 6u);
  EXPECT_EQ(stats.grams, 4u);
  EXPECT_EQ(stats.tokens, 1u);
  EXPECT_EQ(stats.name, "Test");
}

// Queries running while the owner refills see one whole generation each.
TEST(SearchCatalog, QueriesDuringRefillsSeeOneWholeIndex) {
  auto catalog = make_catalog();
  auto generation_records = [](int g) {
    std::vector<SearchRecord> records;
    for (int i = 0; i < 200; ++i)
      records.push_back(record(fmt::format("r/{}", i), fmt::format("row {} of g{}", i, g), fmt::format("row g{}", g)));
    return records;
  };
  ASSERT_TRUE(catalog->replace(generation_records(1)).has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        auto page = catalog->query_page("row", std::nullopt, 256);
        if (!page) continue;
        std::string tag = fmt::format(" of g{}", page->generation);
        bool whole = page->results.size() == 200;
        for (const auto& r : page->results) whole = whole && r.title.ends_with(tag);
        EXPECT_TRUE(whole) << "generation " << page->generation;
        ++checked;
      }
    });
  }
  for (int g = 2; g <= 12; ++g) ASSERT_TRUE(catalog->replace(generation_records(g)).has_value());
  while (checked < 20) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(catalog->generation(), 12u);
}

}  // namespace
}  // namespace vesk_ui
