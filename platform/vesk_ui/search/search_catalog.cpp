#include "vesk_ui/search/search_catalog.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "vesk_actions/resource.h"
#include "vesk_base/utf8.h"
#include "vesk_ui/search/search_text.h"

namespace vesk_ui {

// One generation of the index: its own in-memory database and the results its rows stand for
// (row id N is results[N - 1]). Immutable once built, except for the statement cache, which the
// statement mutex guards: a prepared statement serves one query at a time.
struct SearchCatalog::Index {
  sqlite3* db = nullptr;
  bool trigram = false;
  std::uint64_t generation = 0;
  std::vector<SearchResult> results;
  std::mutex statement_mutex;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;

  Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    if (db) sqlite3_close(db);
  }
};

namespace {

std::string sqlite_error(sqlite3* db, std::string_view what) {
  return fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory");
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A fresh, empty index: the trigram table when wanted and available, else a plain table that
// queries scan.
std::expected<std::shared_ptr<SearchCatalog::Index>, std::string> open_index(bool want_trigram) {
  auto index = std::make_shared<SearchCatalog::Index>();
  int rc = sqlite3_open_v2(":memory:", &index->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(index->db, "cannot open the search index"));
  if (want_trigram &&
      exec(index->db, "CREATE VIRTUAL TABLE idx USING fts5(text, title UNINDEXED, tokenize = 'trigram')")) {
    index->trigram = true;
    return index;
  }
  if (!exec(index->db, "CREATE TABLE idx(text TEXT NOT NULL, title TEXT NOT NULL)"))
    return std::unexpected(sqlite_error(index->db, "cannot create the search index"));
  return index;
}

// Characters of a valid UTF-8 text.
std::size_t char_count(std::string_view text) { return vesk_base::utf8::count_scalars(text); }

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

// The ranking shared by both table forms; :q is the whole normalised query.
constexpr std::string_view kOrder =
    " ORDER BY CASE"
    " WHEN title = :q THEN 0"
    " WHEN substr(title, 1, length(:q)) = :q THEN 1"
    " WHEN instr(' ' || title, ' ' || :q) > 0 THEN 2"
    " WHEN instr(' ' || text, ' ' || :q) > 0 THEN 3"
    " ELSE 4 END, length(title), rowid"
    " LIMIT :limit OFFSET :offset";

// The statement for a query shape: whether a MATCH narrows the rows through the index, and how
// many words are checked by substring on the rows it leaves.
std::string query_sql(bool match, std::size_t substring_words) {
  std::string sql = "SELECT rowid FROM idx WHERE ";
  sql += match ? "idx MATCH :match" : "1";
  for (std::size_t i = 0; i < substring_words; ++i) sql += fmt::format(" AND instr(text, :w{}) > 0", i);
  sql += kOrder;
  return sql;
}

bool bind_text(sqlite3_stmt* stmt, const char* name, std::string_view text) {
  int at = sqlite3_bind_parameter_index(stmt, name);
  return at > 0 &&
         sqlite3_bind_text64(stmt, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool bind_int(sqlite3_stmt* stmt, const char* name, std::int64_t value) {
  int at = sqlite3_bind_parameter_index(stmt, name);
  return at > 0 && sqlite3_bind_int64(stmt, at, value) == SQLITE_OK;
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

  auto opened = open_index(options_.use_trigram);
  if (!opened) return std::unexpected(opened.error());
  auto index = std::move(*opened);
  index->results.reserve(records.size());

  SearchStats counts;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(index->db, "INSERT INTO idx(rowid, text, title) VALUES (?1, ?2, ?3)", -1, &insert,
                         nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error(index->db, "cannot prepare the search index"));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert_guard(insert, sqlite3_finalize);
  if (!exec(index->db, "BEGIN")) return std::unexpected(sqlite_error(index->db, "cannot fill the search index"));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    std::string text = normalize_search_text(record.search_text);
    std::string title = normalize_search_text(record.result.title);
    std::size_t chars = char_count(text);
    counts.characters += chars;
    // What the trigram tokenizer indexes: every run of three characters, and the words.
    if (chars >= 3) counts.grams += chars - 2;
    if (!text.empty()) counts.tokens += static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_text64(insert, 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text64(insert, 3, title.data(), title.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      auto error = sqlite_error(index->db, fmt::format("cannot index record {}", i));
      exec(index->db, "ROLLBACK");
      return std::unexpected(error);
    }
    sqlite3_reset(insert);
    index->results.push_back(record.result);
  }
  if (!exec(index->db, "COMMIT")) return std::unexpected(sqlite_error(index->db, "cannot fill the search index"));
  insert_guard.reset();
  // One merged segment answers queries faster than the many a bulk insert leaves.
  if (index->trigram) exec(index->db, "INSERT INTO idx(idx) VALUES ('optimize')");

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

std::expected<SearchPage, std::string> SearchCatalog::query_page(std::string_view query,
                                                                 const std::optional<SearchCursor>& cursor,
                                                                 std::size_t page_size) const {
  std::string normalized = normalize_search_text(query);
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
    if (cursor->query != normalized) return std::unexpected(std::string("the cursor belongs to another query"));
    if (cursor->generation != index->generation)
      return std::unexpected(std::string("the search index changed since this cursor was issued"));
    offset = cursor->offset;
  }
  std::size_t limit = std::min(page_size, kMaxPageSize);
  std::vector<std::string> words = index_tokens(normalized);
  if (limit == 0 || words.empty()) return page;

  // Words of three characters or more go through the trigram index; shorter ones (and all of
  // them without the index) are checked on the rows.
  std::string match;
  std::vector<std::string_view> substrings;
  for (const auto& word : words) {
    if (index->trigram && !index_grams(word).empty()) {
      if (!match.empty()) match += " AND ";
      match += '"' + word + '"';  // normalised words hold letters and digits only
    } else {
      substrings.push_back(word);
    }
  }

  std::vector<std::uint64_t> rows;
  {
    std::lock_guard lock(index->statement_mutex);
    std::string sql = query_sql(!match.empty(), substrings.size());
    auto it = index->statements.find(sql);
    if (it == index->statements.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(index->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(index->db, "cannot prepare the search"));
      it = index->statements.emplace(std::move(sql), stmt).first;
    }
    sqlite3_stmt* stmt = it->second;
    bool bound = bind_text(stmt, ":q", normalized) && bind_int(stmt, ":limit", static_cast<std::int64_t>(limit) + 1) &&
                 bind_int(stmt, ":offset", static_cast<std::int64_t>(offset));
    if (!match.empty()) bound = bound && bind_text(stmt, ":match", match);
    for (std::size_t i = 0; i < substrings.size(); ++i)
      bound = bound && bind_text(stmt, fmt::format(":w{}", i).c_str(), substrings[i]);
    if (!bound) {
      sqlite3_reset(stmt);
      return std::unexpected(sqlite_error(index->db, "cannot bind the search"));
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0)));
    std::string error = rc == SQLITE_DONE ? std::string() : sqlite_error(index->db, "search failed");
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!error.empty()) return std::unexpected(error);
  }

  bool more = rows.size() > limit;
  if (more) rows.resize(limit);
  page.results.reserve(rows.size());
  for (auto row : rows)
    if (row >= 1 && row <= index->results.size()) page.results.push_back(index->results[row - 1]);
  if (more) page.next = SearchCursor{index->generation, offset + limit, std::move(normalized)};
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
