#include "engine_sqlite/sqlite_catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <vector>

namespace db_client {

namespace {

using Statement = SqliteStatement;

std::string column_text(sqlite3_stmt* stmt, int col) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  int size = sqlite3_column_bytes(stmt, col);
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

// How long one row count may take before it is given up (the table's count is then absent).
constexpr std::chrono::milliseconds kCountTimeLimit{250};
// The most tables one counting statement reads.
constexpr std::size_t kCountGroupTables = 100;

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

// Counts every table that count_rows would, many tables to a statement: one statement per table
// cost more than the counting itself on a schema of thousands of small tables. A group is counted
// under the time limit of one count; a group that runs out of time (or fails) is counted again
// table by table, so that a big table costs the others nothing but time.
void count_tables(const SqliteCatalogContext& context, std::vector<TableStructure>& tables,
                  const std::map<std::string, std::int64_t>& estimates) {
  std::vector<std::vector<TableStructure*>> groups;
  for (auto& table : tables) {
    if (table.is_view) continue;
    const auto estimate = estimates.find(table.name);
    if (estimate != estimates.end() && estimate->second >= kExactCountBelow) {
      table.row_count = estimate->second;
      table.row_count_estimated = true;
      continue;
    }
    if (groups.empty() || groups.back().size() >= kCountGroupTables) groups.emplace_back();
    groups.back().push_back(&table);
  }
  for (const auto& group : groups) {
    if (context.cancelled()) return;
    std::string sql;
    for (std::size_t i = 0; i < group.size(); ++i) {
      sql += fmt::format("{}SELECT {}, COUNT(*) FROM (SELECT 1 FROM {} LIMIT {})", i == 0 ? "" : " UNION ALL ", i,
                         quote_identifier(group[i]->name, '"'), kExactCountBelow);
    }
    Statement st;
    bool counted = sqlite3_prepare_v2(context.db, sql.c_str(), -1, &st.stmt, nullptr) == SQLITE_OK;
    std::vector<std::optional<std::int64_t>> found(group.size());
    *context.count_deadline = ResultBuilder::Clock::now() + kCountTimeLimit;
    while (counted) {
      const int rc = sqlite3_step(st.stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) counted = false;
      else if (const auto place = sqlite3_column_int64(st.stmt, 0); place >= 0 && static_cast<std::size_t>(place) < group.size())
        found[static_cast<std::size_t>(place)] = sqlite3_column_int64(st.stmt, 1);
    }
    context.count_deadline->reset();
    for (std::size_t i = 0; i < group.size(); ++i) {
      TableStructure& table = *group[i];
      if (!counted || !found[i]) {
        count_rows(context, table, estimates);
      } else if (*found[i] < kExactCountBelow) {
        table.row_count = *found[i];
      } else if (const auto estimate = estimates.find(table.name); estimate != estimates.end()) {
        table.row_count = std::max(estimate->second, kExactCountBelow);
        table.row_count_estimated = true;
      }
    }
  }
}

// A deferred transaction opened only when none is open, and ended on every way out.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db)
      : db_(db), owned_(sqlite3_get_autocommit(db) != 0 && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    if (owned_ && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  bool owned_;
};

// Lists the relations: `name`, when given, narrows the list to the relation of that name.
Expected<std::vector<TableStructure>> list_relations(const SqliteCatalogContext& context,
                                                     const std::optional<std::string_view>& name) {
  sqlite3* db = context.db;
  Statement list;
  const std::string sql = std::string("SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT "
                                      "LIKE 'sqlite\\_%' ESCAPE '\\'") +
                          (name ? " AND name = ?1" : "") + " ORDER BY type DESC, name";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &list.stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  if (name) sqlite3_bind_text(list.stmt, 1, name->data(), static_cast<int>(name->size()), SQLITE_TRANSIENT);
  std::vector<TableStructure> tables;
  for (;;) {
    const int rc = sqlite3_step(list.stmt);
    if (rc == SQLITE_DONE) return tables;
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
    TableStructure table;
    table.name = column_text(list.stmt, 0);
    table.is_view = column_text(list.stmt, 1) == "view";
    tables.push_back(std::move(table));
  }
}

// Reads the details of the schema's relations. `whole` says the schema holds every relation of the
// file; otherwise a key that refers to a table's primary key without naming its columns is
// completed from that table's own columns, read for it.
Expected<void> fill_details(const SqliteCatalogContext& context, CatalogSchema& schema, bool whole) {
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
  // Outside a transaction every statement takes and drops the file's shared lock and checks the
  // schema again, which on a file of thousands of tables costs more than the pragmas themselves:
  // the whole read runs in one read transaction of its own, ended before the load returns. Inside
  // the user's transaction the statements run as they are.
  ReadTransaction read_transaction(db);
  bool has_stat1 = false;
  {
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

  // A key written "REFERENCES t" without columns refers to t's primary key; its columns are
  // filled in once every table's columns are known. Each entry: the table, the key's place in its
  // list, and the key column's position in the key.
  struct Unresolved {
    TableStructure* table;
    std::size_t key;
    std::int64_t position;
  };
  std::vector<Unresolved> unresolved;
  std::unordered_map<const TableStructure*, std::map<std::int64_t, std::string>> primary_order;
  auto read_one = [&](TableStructure& table) -> Expected<void> {
    table.columns.clear();
    table.foreign_keys.clear();
    table.indexes.clear();
    table.row_count.reset();
    table.row_count_estimated = false;
    std::string quoted = quote_identifier(table.name, '"');
    auto columns = read_pragma(fmt::format("PRAGMA table_xinfo({})", quoted), [&](sqlite3_stmt* stmt) {
      if (sqlite3_column_type(stmt, 1) != SQLITE_TEXT || sqlite3_column_int64(stmt, 6) == 1) return;
      ColumnInfo column;
      column.name = column_text(stmt, 1);
      column.data_type = column_text(stmt, 2);
      column.not_null = sqlite3_column_int64(stmt, 3) != 0;
      if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) column.default_value = column_text(stmt, 4);
      column.primary_key = sqlite3_column_int64(stmt, 5) != 0;
      if (column.primary_key) primary_order[&table][sqlite3_column_int64(stmt, 5)] = column.name;
      column.type_class = classify_type(column.data_type);
      table.columns.push_back(std::move(column));
    });
    if (!columns) return columns;
    auto keys = read_pragma(fmt::format("PRAGMA foreign_key_list({})", quoted), [&](sqlite3_stmt* stmt) {
      if (!is_text_or_int(stmt, 2) || !is_text_or_int(stmt, 3)) return;
      table.foreign_keys.push_back(ForeignKeyInfo{column_text(stmt, 3), column_text(stmt, 2), column_text(stmt, 4)});
      if (sqlite3_column_type(stmt, 4) == SQLITE_NULL) unresolved.push_back({&table, table.foreign_keys.size() - 1, sqlite3_column_int64(stmt, 1)});
    });
    if (!keys) return keys;
    std::vector<std::pair<std::string, bool>> index_names;
    auto listed = read_pragma(fmt::format("PRAGMA index_list({})", quoted), [&](sqlite3_stmt* stmt) {
      if (sqlite3_column_type(stmt, 1) != SQLITE_TEXT) return;
      std::string name = column_text(stmt, 1);
      if (name.starts_with("sqlite_autoindex")) return;
      index_names.emplace_back(std::move(name), sqlite3_column_int64(stmt, 2) != 0);
    });
    if (!listed) return listed;
    for (auto& [name, unique] : index_names) {
      IndexInfo index{name, {}, unique};
      auto read = read_pragma(fmt::format("PRAGMA index_info({})", quote_identifier(name, '"')), [&](sqlite3_stmt* stmt) {
        if (sqlite3_column_type(stmt, 2) != SQLITE_TEXT) return;  // expression column
        index.columns.push_back(column_text(stmt, 2));
      });
      if (!read) return read;
      table.indexes.push_back(std::move(index));
    }
    return {};
  };

  // Measured on a file of 10,000 tables, the table-valued forms of these pragmas joined to
  // sqlite_master in one statement took longer than the pragmas run table by table, so the details
  // are read per relation; the counts are what is grouped.
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < schema.tables.size(); ++i) by_name.emplace(schema.tables[i].name, i);
  for (auto& table : schema.tables) {
    if (cancel_fired()) return cancelled();
    if (auto r = read_one(table); !r) return std::unexpected(r.error());
  }
  std::vector<TableStructure> referenced;  // tables outside the schema read for their primary keys
  if (!whole) {
    for (const Unresolved& u : unresolved) {
      const std::string& target = u.table->foreign_keys[u.key].referenced_table;
      if (by_name.contains(target)) continue;
      referenced.push_back(TableStructure{.name = target});
    }
    // Read in place: the addresses of these tables key primary_order.
    for (TableStructure& table : referenced) {
      if (cancel_fired()) return cancelled();
      if (auto r = read_one(table); !r) return std::unexpected(r.error());
    }
  }
  for (const Unresolved& u : unresolved) {
    ForeignKeyInfo& key = u.table->foreign_keys[u.key];
    const TableStructure* target_table = nullptr;
    if (const auto target = by_name.find(key.referenced_table); target != by_name.end()) {
      target_table = &schema.tables[target->second];
    } else if (const auto other = std::ranges::find(referenced, key.referenced_table, &TableStructure::name);
               other != referenced.end()) {
      target_table = &*other;
    }
    if (target_table == nullptr) continue;
    // pk holds a column's 1-based place in the primary key, seq the key column's 0-based one.
    const auto& primary = primary_order[target_table];
    if (const auto column = primary.find(u.position + 1); column != primary.end()) key.referenced_column = column->second;
  }

  count_tables(context, schema.tables, estimates);
  if (cancel_fired()) return cancelled();
  return {};
}

}  // namespace

Expected<Catalog> read_sqlite_catalogue_names(const SqliteCatalogContext& context) {
  if (context.cancelled()) return std::unexpected(std::string(kCancelledBeforeSent));
  auto tables = list_relations(context, std::nullopt);
  if (!tables) return std::unexpected(tables.error());
  Catalog catalog;
  catalog.schemas.push_back(CatalogSchema{"main", std::move(*tables)});
  return catalog;
}

Expected<void> read_sqlite_catalogue_details(const SqliteCatalogContext& context, Catalog& catalog) {
  for (CatalogSchema& schema : catalog.schemas) {
    if (auto filled = fill_details(context, schema, true); !filled) return filled;
  }
  return {};
}

Expected<TableStructure> read_sqlite_relation_details(const SqliteCatalogContext& context, std::string_view name) {
  if (context.cancelled()) return std::unexpected(std::string(kCancelledBeforeSent));
  auto tables = list_relations(context, name);
  if (!tables) return std::unexpected(tables.error());
  if (tables->empty()) return std::unexpected(fmt::format("There is no table or view {} in this database", name));
  CatalogSchema schema{"main", std::move(*tables)};
  if (auto filled = fill_details(context, schema, false); !filled) return std::unexpected(filled.error());
  return std::move(schema.tables.front());
}

Expected<Catalog> read_sqlite_catalog(const SqliteCatalogContext& context) {
  auto catalog = read_sqlite_catalogue_names(context);
  if (!catalog) return catalog;
  if (auto details = read_sqlite_catalogue_details(context, *catalog); !details) {
    return std::unexpected(details.error());
  }
  return catalog;
}

}  // namespace db_client
