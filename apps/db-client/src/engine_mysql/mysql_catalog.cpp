#include "engine_mysql/mysql_catalog.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine_mysql/mysql_session.h"

namespace db_client {

namespace {

using Row = std::vector<std::optional<std::string>>;

constexpr std::string_view kDatabaseSql = "SELECT DATABASE()";
// TABLE_ROWS is the storage engine's estimate (exact for MyISAM); it never blocks on a locked table.
// The name's collation ignores case, so "A" and "a" tie on it; their bytes settle the order, which
// the server would otherwise leave to chance from one reading to the next.
// The names step leaves TABLE_ROWS out: without it the server lists the tables from its dictionary
// without opening each one. {only} narrows this and the statements below to one table.
constexpr std::string_view kNamesSql =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = DATABASE(){only} "
    "ORDER BY table_name, CAST(table_name AS BINARY)";
constexpr std::string_view kTablesSql =
    "SELECT table_name, table_type, table_rows FROM information_schema.tables WHERE table_schema = DATABASE(){only}";
// The details of every table at once, each row led by its table's name. information_schema sorts
// and compares names without regard to case while the server may hold "a" and "A" side by side,
// so rows go to the table of exactly their name, and what orders the rows of one table is the
// rest of the sort key.
constexpr std::string_view kColumnsSql =
    "SELECT table_name, column_name, column_type, is_nullable, column_key, column_default FROM "
    "information_schema.columns WHERE table_schema = DATABASE(){only} ORDER BY table_name, ordinal_position";
// Each row pairs a key column with its referenced column; the order keeps a composite key's
// columns together and in key order.
constexpr std::string_view kForeignKeysSql =
    "SELECT table_name, column_name, referenced_table_name, referenced_column_name FROM "
    "information_schema.key_column_usage WHERE table_schema = DATABASE(){only} AND referenced_table_name IS NOT NULL "
    "ORDER BY table_name, constraint_name, ordinal_position";
// SUB_PART is the length of a prefix part ("name(10)").
constexpr std::string_view kIndexesSql =
    "SELECT table_name, index_name, non_unique, column_name, sub_part FROM information_schema.statistics WHERE "
    "table_schema = DATABASE(){only} ORDER BY table_name, index_name, seq_in_index";

// A row count is bounded like any sizing read: it gives up at once on a table another session has
// locked, and after a second of counting; and no count starts once the load has spent its budget.
// MariaDB takes the limits as statement options, MySQL as optimiser hints, which bound the whole
// statement when they follow its first SELECT.
constexpr std::string_view kMariadbCountOptions = "SET STATEMENT lock_wait_timeout = 0, max_statement_time = 1 FOR ";
constexpr std::string_view kMysqlCountHints = "/*+ MAX_EXECUTION_TIME(1000) SET_VAR(lock_wait_timeout = 1) */ ";
constexpr std::chrono::milliseconds kCountBudget{3000};
// Small tables are counted several to a statement. A group holds, by the server's estimates, no
// more rows than one table below the exact-count bound, so that the one-second bound means for a
// group what it means for one table; the number of tables a statement opens is bounded too.
constexpr std::size_t kCountGroupTables = 256;
constexpr std::int64_t kCountGroupRows = kExactCountBelow;

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string text_or_empty(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// Every row of a text-protocol query, each value as its bytes or absent for NULL.
Expected<std::vector<Row>> query_rows(MYSQL* mysql, std::string_view sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return std::unexpected(mysql_error_text(mysql));
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql), &mysql_free_result);
  if (!result) {
    if (mysql_field_count(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
    return std::vector<Row>{};
  }
  const unsigned int count = mysql_num_fields(result.get());
  std::vector<Row> rows;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    Row values(count);
    for (unsigned int i = 0; i < count; ++i) {
      if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

bool is_mariadb(MYSQL* mysql) {
  const char* info = mysql_get_server_info(mysql);
  return info != nullptr && std::string_view(info).find("MariaDB") != std::string_view::npos;
}

std::unexpected<std::string> stopped() { return std::unexpected(std::string(kCancelledBeforeSent)); }

// Runs a detail statement and hands each row to the table of exactly the name in its first value;
// a row of a table that is not in the list (one created since the list was read) is dropped.
template <typename OnRow>
Expected<void> read_details(MYSQL* mysql, const std::string& sql, std::vector<TableStructure>& tables,
                            const std::unordered_map<std::string, std::size_t>& by_name,
                            const std::function<bool()>& cancelled, OnRow on_row) {
  if (cancelled()) return stopped();
  auto rows = query_rows(mysql, sql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const Row& row : *rows) {
    if (row.empty() || !row.front()) continue;
    const auto found = by_name.find(*row.front());
    if (found != by_name.end()) on_row(tables[found->second], row);
  }
  return {};
}

// One statement that counts every table of the group, each row tagged with the table's place in it.
std::string count_sql(const std::vector<TableStructure*>& group, bool mariadb) {
  std::string sql = mariadb ? std::string(kMariadbCountOptions) : std::string();
  for (std::size_t i = 0; i < group.size(); ++i) {
    sql += i == 0 ? "SELECT " : " UNION ALL SELECT ";
    if (i == 0 && !mariadb) sql += kMysqlCountHints;
    sql += fmt::format("{}, COUNT(*) FROM {}", i, quote_identifier(group[i]->name, '`'));
  }
  return sql;
}

// Sets the counts of the group's tables; false (and nothing set) when the statement failed.
bool count_group(MYSQL* mysql, const std::vector<TableStructure*>& group, bool mariadb) {
  auto rows = query_rows(mysql, count_sql(group, mariadb));
  if (!rows) return false;
  for (const Row& row : *rows) {
    if (row.size() != 2 || !row[0] || !row[1]) continue;
    const auto place = parse_int64(*row[0]);
    if (!place || *place < 0 || static_cast<std::size_t>(*place) >= group.size()) continue;
    group[static_cast<std::size_t>(*place)]->row_count = parse_int64(*row[1]);
  }
  return true;
}

// Tables the server estimates at kExactCountBelow rows or more show that estimate; the others are
// counted, in groups (a table without an estimate alone, since nothing says what counting it
// costs). A group that fails (a locked table, one slower than the bound) is counted again table by
// table, so that one such table costs the others nothing but time.
Expected<void> size_tables(MYSQL* mysql, std::vector<TableStructure>& tables,
                           const std::vector<std::optional<std::int64_t>>& estimates,
                           const std::vector<bool>& present, const std::function<bool()>& cancelled) {
  std::vector<std::vector<TableStructure*>> groups;
  std::int64_t group_rows = 0;
  bool group_open = false;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    TableStructure& table = tables[i];
    if (table.is_view || !present[i]) continue;  // a table gone since its name was read is not counted
    const auto& estimate = estimates[i];
    if (estimate && *estimate >= kExactCountBelow) {
      table.row_count = estimate;
      table.row_count_estimated = true;
      continue;
    }
    if (!estimate) {
      groups.push_back({&table});
      group_open = false;
      continue;
    }
    if (!group_open || groups.back().size() >= kCountGroupTables || group_rows + *estimate > kCountGroupRows) {
      groups.emplace_back();
      group_rows = 0;
      group_open = true;
    }
    groups.back().push_back(&table);
    group_rows += *estimate;
  }

  const bool mariadb = is_mariadb(mysql);
  std::chrono::steady_clock::duration counting{};  // time spent counting so far
  auto count = [&](const std::vector<TableStructure*>& group) {
    const auto start = std::chrono::steady_clock::now();
    const bool counted = count_group(mysql, group, mariadb);
    counting += std::chrono::steady_clock::now() - start;
    return counted;
  };
  for (const auto& group : groups) {
    if (counting >= kCountBudget) break;
    if (cancelled()) return stopped();
    if (count(group) || group.size() == 1) continue;
    for (TableStructure* table : group) {
      if (counting >= kCountBudget) break;
      if (cancelled()) return stopped();
      count({table});
    }
  }
  return {};
}

}  // namespace

std::string index_part(const std::optional<std::string>& column, const std::optional<std::string>& prefix) {
  std::string part = column.value_or(std::string());
  if (prefix && !prefix->empty()) part += "(" + *prefix + ")";
  return part;
}

void mark_primary_key(TableStructure& table, std::string_view index, std::string_view column) {
  if (index != "PRIMARY") return;
  for (auto& c : table.columns) {
    if (c.name == column) c.primary_key = true;
  }
}

std::optional<std::string> mysql_form_of_default(std::optional<std::string> value) {
  if (!value || *value == "NULL") return std::nullopt;
  const std::string& text = *value;
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return value;
  std::string plain;
  plain.reserve(text.size() - 2);
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' && text[i + 1] == '\'' && i + 2 < text.size()) {
      plain.push_back('\'');
      ++i;
    } else if (c == '\\' && i + 2 < text.size()) {
      const char next = text[++i];
      switch (next) {
        case '0': plain.push_back('\0'); break;
        case 'b': plain.push_back('\b'); break;
        case 'n': plain.push_back('\n'); break;
        case 'r': plain.push_back('\r'); break;
        case 't': plain.push_back('\t'); break;
        case 'Z': plain.push_back('\x1a'); break;
        case '%':
        case '_':  // kept escaped, as in a LIKE pattern
          plain.push_back('\\');
          plain.push_back(next);
          break;
        default: plain.push_back(next); break;
      }
    } else {
      plain.push_back(c);
    }
  }
  return plain;
}

bool reports_defaults_as_sql(MYSQL* mysql) {
  return is_mariadb(mysql) && mysql_get_server_version(mysql) >= 100207;
}

namespace {

std::string with_only(std::string_view sql, const std::string& only) {
  return fmt::format(fmt::runtime(sql), fmt::arg("only", only));
}

// Fills the details of the schema's tables, narrowed by `only` (empty for the whole database);
// answers how many of its tables the server still lists.
Expected<std::size_t> fill_details(MYSQL* mysql, const std::function<bool()>& cancelled, CatalogSchema& schema,
                                   const std::string& only) {
  std::vector<TableStructure>& tables = schema.tables;
  if (tables.empty()) return 0;
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < tables.size(); ++i) by_name.emplace(tables[i].name, i);

  // The server's estimates, and which listed tables it still has; a table listed by the names step
  // and gone since keeps its name alone.
  std::vector<std::optional<std::int64_t>> estimates(tables.size());
  std::vector<bool> present(tables.size());
  std::size_t found = 0;
  auto on_relation = [&](TableStructure& table, const Row& row) {
    const std::size_t i = static_cast<std::size_t>(&table - tables.data());
    if (!present[i]) ++found;
    present[i] = true;
    table.is_view = equals_ignore_ascii_case(text_or_empty(row.at(1)), "VIEW");
    estimates[i] = row.at(2) ? parse_int64(*row.at(2)) : std::nullopt;
  };
  auto relations = read_details(mysql, with_only(kTablesSql, only), tables, by_name, cancelled, on_relation);
  if (!relations) return std::unexpected(std::move(relations.error()));
  for (TableStructure& table : tables) {
    table.columns.clear();
    table.foreign_keys.clear();
    table.indexes.clear();
    table.row_count.reset();
    table.row_count_estimated = false;
  }

  const bool sql_defaults = reports_defaults_as_sql(mysql);
  auto on_column = [&](TableStructure& table, const Row& row) {
    ColumnInfo column;
    column.name = text_or_empty(row.at(1));
    column.data_type = text_or_empty(row.at(2));
    column.not_null = equals_ignore_ascii_case(text_or_empty(row.at(3)), "NO");
    // COLUMN_KEY says "PRI" also for the columns of a UNIQUE NOT NULL index that the server
    // treats as the key of a table without one; only the index named PRIMARY is the key (below).
    column.default_value = sql_defaults ? mysql_form_of_default(row.at(5)) : row.at(5);
    column.type_class = classify_type(column.data_type);
    table.columns.push_back(std::move(column));
  };
  auto columns = read_details(mysql, with_only(kColumnsSql, only), tables, by_name, cancelled, on_column);
  if (!columns) return std::unexpected(std::move(columns.error()));

  auto on_key = [](TableStructure& table, const Row& row) {
    table.foreign_keys.push_back(
        ForeignKeyInfo{text_or_empty(row.at(1)), text_or_empty(row.at(2)), text_or_empty(row.at(3))});
  };
  auto keys = read_details(mysql, with_only(kForeignKeysSql, only), tables, by_name, cancelled, on_key);
  if (!keys) return std::unexpected(std::move(keys.error()));

  auto on_index = [](TableStructure& table, const Row& row) {
    const bool unique = parse_int64(text_or_empty(row.at(2))) == std::optional<std::int64_t>(0);
    mark_primary_key(table, text_or_empty(row.at(1)), text_or_empty(row.at(3)));
    // An index part over an expression (MySQL 8) has no column name: it shows as "".
    fold_index_row(table.indexes, text_or_empty(row.at(1)), index_part(row.at(3), row.at(4)), unique);
  };
  auto indexes = read_details(mysql, with_only(kIndexesSql, only), tables, by_name, cancelled, on_index);
  if (!indexes) return std::unexpected(std::move(indexes.error()));

  if (auto sized = size_tables(mysql, tables, estimates, present, cancelled); !sized) {
    return std::unexpected(sized.error());
  }
  // A count cut short by the cancel leaves the catalogue incomplete.
  if (cancelled()) return stopped();
  return found;
}

}  // namespace

Expected<Catalog> read_mysql_catalogue_names(MYSQL* mysql, const std::function<bool()>& cancelled) {
  if (cancelled()) return stopped();
  auto database = query_rows(mysql, kDatabaseSql);
  if (!database) return std::unexpected(std::move(database.error()));
  CatalogSchema schema;
  schema.name = "mysql";
  if (!database->empty() && !database->front().empty() && database->front().front()) {
    schema.name = *database->front().front();
  }

  if (cancelled()) return stopped();
  auto relations = query_rows(mysql, with_only(kNamesSql, ""));
  if (!relations) return std::unexpected(std::move(relations.error()));
  schema.tables.reserve(relations->size());
  for (const Row& relation : *relations) {
    TableStructure table;
    table.name = text_or_empty(relation.at(0));
    table.is_view = equals_ignore_ascii_case(text_or_empty(relation.at(1)), "VIEW");
    schema.tables.push_back(std::move(table));
  }
  Catalog catalog;
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

Expected<void> read_mysql_catalogue_details(MYSQL* mysql, const std::function<bool()>& cancelled, Catalog& catalog) {
  for (CatalogSchema& schema : catalog.schemas) {
    if (auto filled = fill_details(mysql, cancelled, schema, ""); !filled) return std::unexpected(filled.error());
  }
  return {};
}

Expected<TableStructure> read_mysql_relation_details(MYSQL* mysql, const std::function<bool()>& cancelled,
                                                     std::string_view schema, std::string_view name) {
  auto literal = [mysql](std::string_view text) -> std::optional<std::string> {
    std::string escaped(text.size() * 2 + 1, '\0');
    const unsigned long length =
        mysql_real_escape_string(mysql, escaped.data(), text.data(), static_cast<unsigned long>(text.size()));
    if (length == static_cast<unsigned long>(-1)) return std::nullopt;
    escaped.resize(length);
    return "'" + escaped + "'";
  };
  const auto schema_literal = literal(schema);
  const auto name_literal = literal(name);
  if (!schema_literal || !name_literal) return std::unexpected(mysql_error_text(mysql));
  CatalogSchema one{std::string(schema), {TableStructure{.name = std::string(name)}}};
  auto found = fill_details(mysql, cancelled, one,
                            fmt::format(" AND table_schema = {} AND table_name = {}", *schema_literal, *name_literal));
  if (!found) return std::unexpected(found.error());
  if (*found == 0) return std::unexpected(fmt::format("There is no table or view {}.{} in this database", schema, name));
  return std::move(one.tables.front());
}

Expected<Catalog> load_mysql_catalog(MYSQL* mysql, const std::function<bool()>& cancelled) {
  auto catalog = read_mysql_catalogue_names(mysql, cancelled);
  if (!catalog) return catalog;
  if (auto details = read_mysql_catalogue_details(mysql, cancelled, *catalog); !details) {
    return std::unexpected(details.error());
  }
  return catalog;
}

}  // namespace db_client
