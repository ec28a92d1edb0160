#include "vesk_ui/search/search_catalog.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "vesk_actions/resource.h"
#include "vesk_base/utf8.h"
#include "vesk_ui/search/search_text.h"

namespace vesk_ui {

// One generation of the index, immutable once built. Every record's normalised text is split
// into words; SQLite holds the trigram index of the distinct words (a contentless FTS5 table whose
// row N is word N - 1), and each word lists the records that hold it. A query word of three
// characters or more finds the words containing it through the index; a shorter one scans the
// words. Because record words are separated by spaces and query words hold none, "the query
// word occurs in the text" and "the query word occurs in one of the text's words" are the same
// thing, so the answer is exactly a substring search of the texts. The statement mutex lets one
// query at a time use the prepared statement.
struct SearchCatalog::Index {
  sqlite3* db = nullptr;
  sqlite3_stmt* match = nullptr;  // prepared on first use
  bool trigram = false;
  std::uint64_t generation = 0;
  std::vector<SearchResult> results;
  std::vector<std::string> texts;   // normalised search texts
  std::vector<std::string> titles;  // normalised titles
  std::vector<std::uint32_t> title_chars;
  std::vector<std::string> words;                     // distinct words over all texts
  std::vector<std::vector<std::uint32_t>> postings;  // per word: the records holding it, ascending
  std::mutex statement_mutex;

  Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() {
    sqlite3_finalize(match);
    if (db) sqlite3_close(db);
  }
};

namespace {

std::string sqlite_error(sqlite3* db, std::string_view what) {
  return fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory");
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A fresh, empty index: the trigram table when wanted and the library has the tokenizer;
// otherwise no table at all, and queries scan the texts.
std::expected<std::shared_ptr<SearchCatalog::Index>, std::string> open_index(bool want_trigram) {
  auto index = std::make_shared<SearchCatalog::Index>();
  if (!want_trigram) return index;
  int rc = sqlite3_open_v2(":memory:", &index->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(index->db, "cannot open the search index"));
  if (exec(index->db, "CREATE VIRTUAL TABLE words USING fts5(word, content = '', columnsize = 0, tokenize = 'trigram')")) {
    index->trigram = true;
    return index;
  }
  // The library lacks FTS5 or its trigram tokenizer: still correct, only slower.
  sqlite3_close(std::exchange(index->db, nullptr));
  return index;
}

// Lets the word table be searched by string_view without building a string.
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::expected<void, std::string> check_record(const SearchRecord& record, std::size_t position) {
  if (record.resource_address.empty()) return std::unexpected(fmt::format("record {} has no resource address", position));
  if (record.result.target.empty()) return std::unexpected(fmt::format("record {} has no target action", position));
  auto target = vesk_actions::ActionAddress::decode(record.result.target);
  if (!target) return std::unexpected(fmt::format("record {} has a bad target: {}", position, target.error()));
  if (target->resource != record.resource_address)
    return std::unexpected(fmt::format("record {} targets {} instead of its own resource {}", position,
                                       target->resource, record.resource_address));
  return {};
}

// Whether a word of `text` (words are separated by single spaces) starts with `q`.
bool word_starts_with(std::string_view text, std::string_view q) {
  for (auto pos = text.find(q); pos != std::string_view::npos; pos = text.find(q, pos + 1))
    if (pos == 0 || text[pos - 1] == ' ') return true;
  return false;
}

// The ranks, lower first: the title is the query, the title starts with it, a word of the title
// starts with it, a word of the text starts with it, anything else that matched.
constexpr int kTextWordRank = 3;
constexpr int kOtherRank = 4;

// The rank the title alone decides; kTextWordRank when the title does not match.
int title_rank(const std::string& title, std::string_view q) {
  if (title.size() >= q.size() && title.compare(0, q.size(), q) == 0) return title.size() == q.size() ? 0 : 1;
  return word_starts_with(title, q) ? 2 : kTextWordRank;
}

}  // namespace

SearchCatalog::SearchCatalog(std::string name, Options options, std::shared_ptr<Index> empty)
    : name_(std::move(name)), options_(options), current_(std::move(empty)) {
  stats_.name = name_;
  stats_.trigram = current_->trigram;
}

SearchCatalog::~SearchCatalog() = default;

std::expected<std::shared_ptr<SearchCatalog>, std::string> SearchCatalog::create(std::string name, Options options) {
  auto index = open_index(options.use_trigram);
  if (!index) return std::unexpected(index.error());
  return std::shared_ptr<SearchCatalog>(new SearchCatalog(std::move(name), options, std::move(*index)));
}

std::expected<void, std::string> SearchCatalog::replace(const std::vector<SearchRecord>& records) {
  auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (auto ok = check_record(records[i], i); !ok) return ok;
  if (records.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string("too many records for one search index"));

  auto opened = open_index(options_.use_trigram);
  if (!opened) return std::unexpected(opened.error());
  auto index = std::move(*opened);
  index->results.reserve(records.size());
  index->texts.reserve(records.size());
  index->titles.reserve(records.size());
  index->title_chars.reserve(records.size());

  SearchStats counts;
  std::unordered_map<std::string, std::uint32_t, WordHash, std::equal_to<>> word_ids;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    std::string text = normalize_search_text(record.search_text);
    std::string title = normalize_search_text(record.result.title);
    counts.characters += vesk_base::utf8::count_scalars(text);
    for (auto& word : index_tokens(text)) {
      auto it = word_ids.find(word);
      if (it == word_ids.end()) {
        it = word_ids.emplace(word, static_cast<std::uint32_t>(index->words.size())).first;
        index->words.push_back(std::move(word));
        index->postings.emplace_back();
      }
      index->postings[it->second].push_back(static_cast<std::uint32_t>(i));
    }
    index->title_chars.push_back(static_cast<std::uint32_t>(vesk_base::utf8::count_scalars(title)));
    index->texts.push_back(std::move(text));
    index->titles.push_back(std::move(title));
    index->results.push_back(record.result);
  }
  counts.tokens = index->words.size();
  for (const auto& word : index->words) {
    std::size_t chars = vesk_base::utf8::count_scalars(word);
    if (chars >= 3) counts.grams += chars - 2;
  }

  if (index->trigram) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(index->db, "INSERT INTO words(rowid, word) VALUES (?1, ?2)", -1, &insert, nullptr) !=
        SQLITE_OK)
      return std::unexpected(sqlite_error(index->db, "cannot prepare the search index"));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert_guard(insert, sqlite3_finalize);
    if (!exec(index->db, "BEGIN")) return std::unexpected(sqlite_error(index->db, "cannot fill the search index"));
    for (std::size_t i = 0; i < index->words.size(); ++i) {
      const auto& word = index->words[i];
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text64(insert, 2, word.data(), word.size(), SQLITE_STATIC, SQLITE_UTF8);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        auto error = sqlite_error(index->db, fmt::format("cannot index word {}", i));
        sqlite3_reset(insert);
        exec(index->db, "ROLLBACK");
        return std::unexpected(error);
      }
      sqlite3_reset(insert);
    }
    if (!exec(index->db, "COMMIT")) return std::unexpected(sqlite_error(index->db, "cannot fill the search index"));
    // One merged segment answers queries faster than the many a bulk insert leaves.
    if (!exec(index->db, "INSERT INTO words(words) VALUES ('optimize')"))
      return std::unexpected(sqlite_error(index->db, "cannot fill the search index"));
  }

  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::shared_ptr<Index> previous;  // closed after the lock is released
  std::unique_lock lock(mutex_);
  index->generation = current_->generation + 1;
  previous = std::exchange(current_, std::move(index));
  stats_.generation = current_->generation;
  stats_.records = records.size();
  stats_.characters = counts.characters;
  stats_.grams = counts.grams;
  stats_.tokens = counts.tokens;
  stats_.trigram = current_->trigram;
  stats_.last_build = elapsed;
  return {};
}

namespace {

// The words of the index that contain `query_word`: through the trigram index when the word is
// long enough to have a trigram, else by scanning the words.
std::expected<std::vector<std::uint32_t>, std::string> words_containing(SearchCatalog::Index& index,
                                                                        const std::string& query_word) {
  std::vector<std::uint32_t> found;
  if (!index.trigram || index_grams(query_word).empty()) {
    for (std::size_t i = 0; i < index.words.size(); ++i)
      if (index.words[i].find(query_word) != std::string::npos) found.push_back(static_cast<std::uint32_t>(i));
    return found;
  }
  std::lock_guard lock(index.statement_mutex);
  if (!index.match &&
      sqlite3_prepare_v2(index.db, "SELECT rowid FROM words WHERE words MATCH ?1", -1, &index.match, nullptr) !=
          SQLITE_OK)
    return std::unexpected(sqlite_error(index.db, "cannot prepare the search"));
  // A quoted string: the whole word as one phrase. Normalised words hold no quotation marks.
  std::string phrase = '"' + query_word + '"';
  sqlite3_bind_text64(index.match, 1, phrase.data(), phrase.size(), SQLITE_STATIC, SQLITE_UTF8);
  int rc;
  while ((rc = sqlite3_step(index.match)) == SQLITE_ROW) {
    auto rowid = sqlite3_column_int64(index.match, 0);
    if (rowid >= 1 && static_cast<std::size_t>(rowid) <= index.words.size())
      found.push_back(static_cast<std::uint32_t>(rowid - 1));
  }
  std::string error = rc == SQLITE_DONE ? std::string() : sqlite_error(index.db, "search failed");
  sqlite3_reset(index.match);
  sqlite3_clear_bindings(index.match);
  if (!error.empty()) return std::unexpected(error);
  return found;
}

}  // namespace

std::expected<SearchPage, std::string> SearchCatalog::query_page(std::string_view query,
                                                                 const std::optional<SearchCursor>& cursor,
                                                                 std::size_t page_size) const {
  std::string q = normalize_search_text(query);
  std::shared_ptr<Index> index;
  {
    std::shared_lock lock(mutex_);
    index = current_;
  }
  ++queries_;
  SearchPage page;
  page.generation = index->generation;
  std::uint64_t offset = 0;
  if (cursor) {
    if (cursor->query != q) return std::unexpected(std::string("the cursor belongs to another query"));
    if (cursor->generation != index->generation)
      return std::unexpected(std::string("the search index changed since this cursor was issued"));
    offset = cursor->offset;
  }
  std::size_t limit = std::min(page_size, kMaxPageSize);
  std::vector<std::string> query_words = index_tokens(q);
  if (limit == 0 || query_words.empty() || offset >= index->results.size()) return page;

  // The records holding every query word: per word, the records of the index words containing
  // it (postings are ascending, so one word's list needs no sorting), intersected across words.
  std::vector<std::uint32_t> candidates;
  for (std::size_t k = 0; k < query_words.size(); ++k) {
    auto words = words_containing(*index, query_words[k]);
    if (!words) return std::unexpected(words.error());
    std::vector<std::uint32_t> rows;
    for (auto w : *words) rows.insert(rows.end(), index->postings[w].begin(), index->postings[w].end());
    if (words->size() > 1) {
      std::sort(rows.begin(), rows.end());
      rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    if (k == 0) {
      candidates = std::move(rows);
    } else {
      std::vector<std::uint32_t> both;
      std::set_intersection(candidates.begin(), candidates.end(), rows.begin(), rows.end(), std::back_inserter(both));
      candidates = std::move(both);
    }
    if (candidates.empty()) return page;
  }

  struct Hit {
    int rank;
    std::uint32_t title_chars;
    std::uint32_t row;
    bool operator<(const Hit& o) const {
      return std::tie(rank, title_chars, row) < std::tie(o.rank, o.title_chars, o.row);
    }
  };
  std::vector<Hit> hits;
  hits.reserve(candidates.size());
  std::size_t title_hits = 0;
  for (auto r : candidates) {
    int rank = title_rank(index->titles[r], q);
    title_hits += rank < kTextWordRank;
    hits.push_back({rank, index->title_chars[r], r});
  }
  if (offset >= hits.size()) return page;
  std::size_t end = std::min<std::size_t>(hits.size(), offset + limit);
  // Records whose title does not match rank after those whose title does; when these fill the
  // pages up to this one, the rest need no closer look at their texts.
  if (title_hits < end)
    for (auto& hit : hits)
      if (hit.rank == kTextWordRank && !word_starts_with(index->texts[hit.row], q)) hit.rank = kOtherRank;
  // Only the hits up to the end of this page need their order.
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), hits.end());
  page.results.reserve(end - offset);
  for (std::size_t i = offset; i < end; ++i) page.results.push_back(index->results[hits[i].row]);
  if (end < hits.size()) page.next = SearchCursor{index->generation, end, std::move(q)};
  return page;
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const { return cursor.generation == generation(); }

std::uint64_t SearchCatalog::generation() const {
  std::shared_lock lock(mutex_);
  return current_->generation;
}

SearchStats SearchCatalog::stats() const {
  std::shared_lock lock(mutex_);
  SearchStats out = stats_;
  out.queries = queries_.load();
  return out;
}

}  // namespace vesk_ui
