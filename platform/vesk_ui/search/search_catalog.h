// The search catalog: an application's searchable records behind an in-memory SQLite FTS5
// trigram index of their distinct words, answering substring queries in ranked pages. A refill
// builds a new index beside the live one and swaps it in under the write lock with a new
// generation; searches in flight keep theirs, older cursors stop being current. Refilled on the
// owner's (UI) thread; queried from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_ui {

// What a search shows and what choosing it runs.
struct SearchResult {
  std::string provider;  // the provider's name, e.g. "Database"
  std::string title;
  std::optional<std::string> subtitle;
  std::string target;  // an encoded vesk_actions::ActionAddress on the record's own resource
  bool operator==(const SearchResult&) const = default;
};

struct SearchRecord {
  std::string resource_address;
  std::string search_text;  // what queries are matched against; normalised by the catalog
  SearchResult result;
  bool operator==(const SearchRecord&) const = default;
};

// Where the next page of one query starts, in one generation of the index.
struct SearchCursor {
  std::uint64_t generation = 0;
  std::uint64_t offset = 0;
  std::string query;  // the normalised query it continues
  bool operator==(const SearchCursor&) const = default;
};

struct SearchPage {
  std::vector<SearchResult> results;
  std::optional<SearchCursor> next;  // none on the last page
  std::uint64_t generation = 0;      // the index generation that answered
};

struct SearchStats {
  std::string name;
  std::uint64_t generation = 0;
  std::size_t records = 0;
  std::size_t characters = 0;  // normalised characters over all records
  std::size_t tokens = 0;      // distinct words over all records (what the index holds)
  std::size_t grams = 0;       // trigrams indexed: three-character runs of those words
  bool trigram = false;        // false: the library has no trigram tokenizer; queries scan
  std::uint64_t queries = 0;   // pages served since the catalog was created
  std::chrono::microseconds last_build{0};
};

class SearchCatalog {
 public:
  // A single request never returns more results than this.
  static constexpr std::size_t kMaxPageSize = 256;

  struct Options {
    // Off: no index, every query scans the texts (what happens when the library lacks the
    // trigram tokenizer).
    bool use_trigram = true;
  };

  // An empty catalog (generation 0). Fails only when SQLite cannot open an in-memory database.
  static std::expected<std::shared_ptr<SearchCatalog>, std::string> create(std::string name, Options options);
  static std::expected<std::shared_ptr<SearchCatalog>, std::string> create(std::string name) {
    return create(std::move(name), Options{});
  }
  ~SearchCatalog();
  SearchCatalog(const SearchCatalog&) = delete;
  SearchCatalog& operator=(const SearchCatalog&) = delete;

  const std::string& name() const { return name_; }

  // Replaces the whole content. Every record needs a resource address and a target naming an
  // action on that same address; the first record that does not is the error, and the previous
  // index stays in place. Owner's thread only (one refill at a time).
  std::expected<void, std::string> replace(const std::vector<SearchRecord>& records);

  // Up to min(page_size, kMaxPageSize) results of the query, best first: records whose title is
  // the query, then titles starting with it, then titles with a word starting with it, then
  // texts with a word starting with it, then any other record containing every word of the
  // query; shorter titles first within a rank, then record order. An empty query finds nothing.
  // With a cursor, continues where that page ended; a cursor of another query or of an older
  // generation is an error (start the query again).
  std::expected<SearchPage, std::string> query_page(std::string_view query, const std::optional<SearchCursor>& cursor,
                                                    std::size_t page_size) const;
  // Whether the cursor refers to the index generation now in place.
  bool cursor_is_current(const SearchCursor& cursor) const;
  std::uint64_t generation() const;
  SearchStats stats() const;

  struct Index;

 private:
  SearchCatalog(std::string name, Options options, std::shared_ptr<Index> empty);

  std::string name_;
  Options options_;
  mutable std::shared_mutex mutex_;  // guards current_ and the statistics below
  std::shared_ptr<Index> current_;
  SearchStats stats_;
  mutable std::atomic<std::uint64_t> queries_{0};
};

}  // namespace vesk_ui
