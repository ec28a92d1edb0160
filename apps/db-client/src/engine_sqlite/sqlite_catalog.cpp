#include "engine_sqlite/sqlite_catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace db_client {

namespace {

// Owns a prepared statement.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string column_text(sqlite3_stmt* stmt, int col) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  int size = sqlite3_column_bytes(stmt, col);
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

// How long one row count may take before it is given up (the table's count is then absent).
constexpr std::chrono::milliseconds kCountTimeLimit{250};

std::optional<std::int64_t> leading_integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Counting walks the whole table, so a table is counted only while the count is cheap: the walk
// stops at the exact-count bound and at a time limit. Past the bound the table shows the estimate
// that ANALYZE left in sqlite_stat1, if there is one.
void count_rows(const SqliteCatalogContext& context, TableStructure& table,
                const std::map<std::string, std::int64_t>& estimates) {
  const auto estimate = estimates.find(table.name);
  if (estimate != estimates.end() && estimate->second >= kExactCountBelow) {
    table.row_count = estimate->second;
    table.row_count_estimated = true;
    return;
  }
  Statement st;
  const std::string sql = fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM {} LIMIT {})",
                                      quote_identifier(table.name, '"'), kExactCountBelow);
  if (sqlite3_prepare_v2(context.db, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) return;
  *context.count_deadline = ResultBuilder::Clock::now() + kCountTimeLimit;
  const bool counted = sqlite3_step(st.stmt) == SQLITE_ROW && sqlite3_column_type(st.stmt, 0) == SQLITE_INTEGER;
  context.count_deadline->reset();
  if (counted && sqlite3_column_int64(st.stmt, 0) < kExactCountBelow) {
    table.row_count = sqlite3_column_int64(st.stmt, 0);
  } else if (counted && estimate != estimates.end()) {
    table.row_count = std::max(estimate->second, kExactCountBelow);
    table.row_count_estimated = true;
  }
}

}  // namespace

Expected<Catalog> read_sqlite_catalog(const SqliteCatalogContext& context) {
  sqlite3* db = context.db;
  const auto last_error = [db] { return std::string(sqlite3_errmsg(db)); };
  const auto& cancel_fired = context.cancelled;
  auto prepare = [&](const std::string& sql, Statement& st) -> Expected<void> {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) return std::unexpected(last_error());
    return {};
  };
  auto each_row = [&](Statement& st, auto&& on_row) -> Expected<void> {
    for (;;) {
      int rc = sqlite3_step(st.stmt);
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return std::unexpected(last_error());
      on_row(st.stmt);
    }
  };
  // Runs one pragma over its rows. A relation whose details cannot be read (a view over a table
  // that was dropped, say) stays listed without them; only a cancel ends the whole load.
  auto read_pragma = [&](const std::string& sql, auto&& on_row) -> Expected<void> {
    Statement st;
    auto done = prepare(sql, st);
    if (done) done = each_row(st, on_row);
    if (!done && cancel_fired()) return std::unexpected(done.error());
    return {};
  };
  auto is_text_or_int = [](sqlite3_stmt* stmt, int col) {
    int type = sqlite3_column_type(stmt, col);
    return type == SQLITE_TEXT || type == SQLITE_INTEGER;
  };

  // Short pragmas may finish before the progress handler is ever called: the ticket is also
  // looked at before each relation.
  const auto cancelled = [&] { return std::unexpected(std::string(kCancelledBeforeSent)); };
  if (cancel_fired()) return cancelled();
  CatalogSchema schema{"main", {}};
  bool has_stat1 = false;
  {
    Statement list;
    if (auto r = prepare("SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
                         "'sqlite_%' ORDER BY type DESC, name",
                         list);
        !r)
      return std::unexpected(r.error());
    auto r = each_row(list, [&](sqlite3_stmt* stmt) {
      TableStructure table;
      table.name = column_text(stmt, 0);
      table.is_view = column_text(stmt, 1) == "view";
      schema.tables.push_back(std::move(table));
    });
    if (!r) return std::unexpected(r.error());
    Statement stat;
    has_stat1 = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'", stat) &&
                sqlite3_step(stat.stmt) == SQLITE_ROW;
  }
  // The first number of each sqlite_stat1 row is the table's row count when ANALYZE last ran.
  std::map<std::string, std::int64_t> estimates;
  if (has_stat1) {
    (void)read_pragma("SELECT tbl, stat FROM sqlite_stat1", [&](sqlite3_stmt* stmt) {
      if (auto rows = leading_integer(column_text(stmt, 1))) {
        auto& known = estimates[column_text(stmt, 0)];
        known = std::max(known, *rows);
      }
    });
  }

  for (auto& table : schema.tables) {
    if (cancel_fired()) return cancelled();
    std::string quoted = quote_identifier(table.name, '"');
    auto columns = read_pragma(fmt::format("PRAGMA table_info({})", quoted), [&](sqlite3_stmt* stmt) {
      if (sqlite3_column_type(stmt, 1) != SQLITE_TEXT) return;
      ColumnInfo column;
      column.name = column_text(stmt, 1);
      column.data_type = column_text(stmt, 2);
      column.not_null = sqlite3_column_int64(stmt, 3) != 0;
      if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) column.default_value = column_text(stmt, 4);
      column.primary_key = sqlite3_column_int64(stmt, 5) != 0;
      column.type_class = classify_type(column.data_type);
      table.columns.push_back(std::move(column));
    });
    if (!columns) return std::unexpected(columns.error());
    auto keys = read_pragma(fmt::format("PRAGMA foreign_key_list({})", quoted), [&](sqlite3_stmt* stmt) {
      if (!is_text_or_int(stmt, 2) || !is_text_or_int(stmt, 3) || !is_text_or_int(stmt, 4)) return;
      table.foreign_keys.push_back(ForeignKeyInfo{column_text(stmt, 3), column_text(stmt, 2), column_text(stmt, 4)});
    });
    if (!keys) return std::unexpected(keys.error());
    std::vector<std::pair<std::string, bool>> index_names;
    auto listed = read_pragma(fmt::format("PRAGMA index_list({})", quoted), [&](sqlite3_stmt* stmt) {
      if (sqlite3_column_type(stmt, 1) != SQLITE_TEXT) return;
      std::string name = column_text(stmt, 1);
      if (name.starts_with("sqlite_autoindex")) return;
      index_names.emplace_back(std::move(name), sqlite3_column_int64(stmt, 2) != 0);
    });
    if (!listed) return std::unexpected(listed.error());
    for (auto& [name, unique] : index_names) {
      IndexInfo index{name, {}, unique};
      auto read = read_pragma(fmt::format("PRAGMA index_info({})", quote_identifier(name, '"')), [&](sqlite3_stmt* stmt) {
        if (sqlite3_column_type(stmt, 2) != SQLITE_TEXT) return;  // expression column
        index.columns.push_back(column_text(stmt, 2));
      });
      if (!read) return std::unexpected(read.error());
      table.indexes.push_back(std::move(index));
    }
    if (!table.is_view) count_rows(context, table, estimates);
  }
  if (cancel_fired()) return cancelled();
  Catalog catalog;
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

}  // namespace db_client
