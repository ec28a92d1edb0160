/*
 * Builds a MySQL or MariaDB catalogue for the default database by querying information_schema one
 * table at a time. One text-protocol query lists the tables. Columns, foreign keys and indexes
 * each come from a statement prepared once and run per table with the table name bound as a
 * parameter. Each detail row is folded into a TableStructure through the engine's shared helpers.
 * A table's row count comes from the server's estimate, or from a bounded COUNT(*) while a shared
 * time budget lasts. A failing detail query ends the load with its error; a failing count only
 * leaves that table's count absent.
 */
#include "testing/mysql_reference_catalog.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/type_class.h"
#include "engine_mysql/mysql_catalog.h"
#include "engine_mysql/mysql_session.h"

namespace db_client::test_servers {

namespace {

using Row = std::vector<std::optional<std::string>>;

// One row with one value, NULL when the session has no default database selected.
constexpr std::string_view kDatabaseSql = "SELECT DATABASE()";
// TABLE_ROWS is the storage engine's estimate (exact for MyISAM); it never blocks on a locked table.
constexpr std::string_view kTablesSql =
    "SELECT table_name, table_type, table_rows FROM information_schema.tables WHERE table_schema = DATABASE() "
    "ORDER BY table_name, CAST(table_name AS BINARY)";
// The one "?" takes the table name; the load reads the five fields by position, in this select
// order, one row per column in ordinal order.
constexpr std::string_view kColumnsSql =
    "SELECT column_name, column_type, is_nullable, column_key, column_default FROM information_schema.columns "
    "WHERE table_schema = DATABASE() AND table_name = ? ORDER BY ordinal_position";
// Each row pairs a key column with its referenced column; the order keeps a composite key's
// columns together and in key order.
constexpr std::string_view kForeignKeysSql =
    "SELECT column_name, referenced_table_name, referenced_column_name FROM information_schema.key_column_usage "
    "WHERE table_schema = DATABASE() AND table_name = ? AND referenced_table_name IS NOT NULL ORDER BY "
    "constraint_name, ordinal_position";

// A row count is bounded like any sizing read: it gives up at once on a table another session has
// locked, and after a second of counting; and no count starts once the load has spent its budget.
// MariaDB takes the limits as statement options, MySQL as optimiser hints.
constexpr const char* kMariadbCountSql =
    "SET STATEMENT lock_wait_timeout = 0, max_statement_time = 1 FOR SELECT COUNT(*) FROM {}";
// The "{}" receives the table name already quoted with backticks, because a table in FROM cannot
// be a bound parameter.
constexpr const char* kMysqlCountSql =
    "SELECT /*+ MAX_EXECUTION_TIME(1000) SET_VAR(lock_wait_timeout = 1) */ COUNT(*) FROM {}";
// Checked only before a count starts, so the last count may run past it: at 2.9 s spent a count
// still starts and may add up to its own one-second limit.
constexpr std::chrono::milliseconds kCountBudget{3000};
// The ordering by index name, then sequence in index, delivers each index's parts together and in
// key order.
constexpr std::string_view kIndexesSql =
    "SELECT index_name, non_unique, column_name, sub_part FROM information_schema.statistics WHERE table_schema = "
    "DATABASE() AND table_name = ? ORDER BY index_name, seq_in_index";

// Lowers only A to Z, so "view" matches "VIEW" while other bytes must match exactly; texts of
// different lengths never match.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Accepts only text that is wholly a base-10 integer within int64: "12" gives 12, while "", "12a"
// or an out-of-range number give nullopt.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A NULL value reads as "", so a NULL name or flag compares like an empty one.
std::string text_or_empty(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// Every row of a text-protocol query, each value as its bytes or absent for NULL.
Expected<std::vector<Row>> query_rows(MYSQL* mysql, std::string_view sql) {
  // The length is passed explicitly, so the SQL needs no terminator and a string_view constant can
  // be sent as is.
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return std::unexpected(mysql_error_text(mysql));
  // The whole result is buffered on the client and freed by the unique_ptr on every return path.
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql), &mysql_free_result);
  if (!result) {
    // A null result while the statement has fields means storing failed; with no fields the
    // statement had no result set, which becomes an empty row list.
    if (mysql_field_count(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
    return std::vector<Row>{};
  }
  const unsigned int count = mysql_num_fields(result.get());
  std::vector<Row> rows;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    // Every value starts absent; only non-NULL fields are filled, copied with their reported
    // lengths so embedded NUL bytes survive.
    Row values(count);
    for (unsigned int i = 0; i < count; ++i) {
      if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

// A prepared per-table statement: prepared once, then run for each table with the name bound to
// its one "?" as text, so that no table name ever becomes part of the SQL.
class TableStatement {
 public:
  // A failed mysql_stmt_init is reported through the connection's error, a failed prepare through
  // the statement's own error; the deleter closes the handle whenever the statement is dropped.
  static Expected<TableStatement> prepare(MYSQL* mysql, std::string_view sql) {
    TableStatement statement(mysql_stmt_init(mysql));
    if (!statement.stmt_) return std::unexpected(mysql_error_text(mysql));
    if (mysql_stmt_prepare(statement.stmt_.get(), sql.data(), sql.size()) != 0) {
      return std::unexpected(std::string(mysql_stmt_error(statement.stmt_.get())));
    }
    return statement;
  }

  Expected<std::vector<Row>> rows(const std::string& table) {
    MYSQL_STMT* stmt = stmt_.get();
    // The binding points at table_length and the name's bytes, so both must stay alive through
    // execute; the name travels as a string parameter, never inside the SQL.
    unsigned long table_length = table.size();
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_STRING;
    param.buffer = const_cast<char*>(table.data());
    param.buffer_length = table.size();
    param.length = &table_length;
    if (mysql_stmt_bind_param(stmt, &param) != 0 || mysql_stmt_execute(stmt) != 0) return error();

    // Bound without buffers, every value reports its length and is then fetched at full size.
    const unsigned int count = mysql_stmt_field_count(stmt);
    // A value that does not fit its empty buffer makes the fetch report MYSQL_DATA_TRUNCATED, so
    // that status still counts as a row below.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    for (unsigned int i = 0; i < count; ++i) {
      binds[i] = MYSQL_BIND{};
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return error();

    std::vector<Row> rows;
    // Starts as success holding an empty vector; the loop turns it into an error at most once and
    // then breaks, so the result is freed either way.
    Expected<std::vector<Row>> outcome;
    for (;;) {
      const int status = mysql_stmt_fetch(stmt);
      if (status == MYSQL_NO_DATA) break;
      if (status != 0 && status != MYSQL_DATA_TRUNCATED) {
        outcome = error();
        break;
      }
      Row values(count);
      bool failed = false;
      for (unsigned int i = 0; i < count && !failed; ++i) {
        if (nulls[i]) continue;
        std::string value(lengths[i] + 1, '\0');  // room for the terminator the library may add
        unsigned long fetched = 0;
        my_bool is_null = 0;
        MYSQL_BIND column{};
        column.buffer_type = MYSQL_TYPE_STRING;
        column.buffer = value.data();
        column.buffer_length = value.size();
        column.length = &fetched;
        column.is_null = &is_null;
        // An empty value needs no column fetch: the zero-filled buffer resized to zero is already
        // the empty string.
        if (lengths[i] > 0 && mysql_stmt_fetch_column(stmt, &column, i, 0) != 0) {
          failed = true;
          break;
        }
        // Drops the terminator slot so the value holds exactly the reported bytes.
        value.resize(lengths[i]);
        values[i] = std::move(value);
      }
      if (failed) {
        outcome = error();
        break;
      }
      rows.push_back(std::move(values));
    }
    // Freeing the result after success and failure alike lets the same statement execute again for
    // the next table.
    mysql_stmt_free_result(stmt);
    if (!outcome) return outcome;
    return rows;
  }

 private:
  struct StmtCloser {
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
  };

  explicit TableStatement(MYSQL_STMT* stmt) : stmt_(stmt) {}

  // Reads the statement's latest error, so it must be called right after the call that failed.
  std::unexpected<std::string> error() const { return std::unexpected(std::string(mysql_stmt_error(stmt_.get()))); }

  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt_;
};

// Any failure, whether a timeout, a lock wait, a missing value or an unparsable one, yields
// nullopt rather than an error.
std::optional<std::int64_t> count_rows(MYSQL* mysql, const std::string& table, bool mariadb) {
  // fmt::runtime is needed because the format string is chosen at run time between the MariaDB and
  // MySQL forms.
  const std::string sql =
      fmt::format(fmt::runtime(mariadb ? kMariadbCountSql : kMysqlCountSql), quote_identifier(table, '`'));
  auto rows = query_rows(mysql, sql);
  if (!rows || rows->empty() || rows->front().empty() || !rows->front().front()) return std::nullopt;
  return parse_int64(*rows->front().front());
}

// Decided by the substring in the server version text; no text, or any other text, is treated as
// MySQL.
bool is_mariadb(MYSQL* mysql) {
  const char* info = mysql_get_server_info(mysql);
  return info != nullptr && std::string_view(info).find("MariaDB") != std::string_view::npos;
}

}  // namespace

// Returns at once with the error of the first query that fails, discarding the tables read so far;
// counts alone may fail without ending the load.
Expected<Catalog> mysql_reference_catalog(MYSQL* mysql) {
  auto database = query_rows(mysql, kDatabaseSql);
  if (!database) return std::unexpected(std::move(database.error()));
  CatalogSchema schema;
  schema.name = "mysql";
  // When DATABASE() is NULL the schema keeps the name "mysql".
  if (!database->empty() && !database->front().empty() && database->front().front()) {
    schema.name = *database->front().front();
  }

  auto relations = query_rows(mysql, kTablesSql);
  if (!relations) return std::unexpected(std::move(relations.error()));

  // The three statements are prepared once before the loop and reused for every table.
  auto columns_statement = TableStatement::prepare(mysql, kColumnsSql);
  if (!columns_statement) return std::unexpected(std::move(columns_statement.error()));
  auto keys_statement = TableStatement::prepare(mysql, kForeignKeysSql);
  if (!keys_statement) return std::unexpected(std::move(keys_statement.error()));
  auto indexes_statement = TableStatement::prepare(mysql, kIndexesSql);
  if (!indexes_statement) return std::unexpected(std::move(indexes_statement.error()));

  const bool mariadb = is_mariadb(mysql);
  const bool sql_defaults = reports_defaults_as_sql(mysql);
  std::chrono::steady_clock::duration counting{};  // time spent counting so far
  for (const Row& relation : *relations) {
    TableStructure table;
    table.name = text_or_empty(relation.at(0));
    // Only a table_type equal to VIEW, in any case, marks a view, and views are never counted
    // below.
    table.is_view = equals_ignore_ascii_case(text_or_empty(relation.at(1)), "VIEW");

    auto columns = columns_statement->rows(table.name);
    if (!columns) return std::unexpected(std::move(columns.error()));
    for (const Row& row : *columns) {
      ColumnInfo column;
      column.name = text_or_empty(row.at(0));
      column.data_type = text_or_empty(row.at(1));
      // Anything but NO, including NULL, leaves the column nullable.
      column.not_null = equals_ignore_ascii_case(text_or_empty(row.at(2)), "NO");
      column.default_value = sql_defaults ? mysql_form_of_default(row.at(4)) : row.at(4);
      column.type_class = classify_type(column.data_type);
      table.columns.push_back(std::move(column));
    }

    auto keys = keys_statement->rows(table.name);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const Row& row : *keys) {
      table.foreign_keys.push_back(
          ForeignKeyInfo{text_or_empty(row.at(0)), text_or_empty(row.at(1)), text_or_empty(row.at(2))});
    }

    auto indexes = indexes_statement->rows(table.name);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    for (const Row& row : *indexes) {
      // non_unique 0 means unique; a missing or unparsable value compares unequal to an engaged 0
      // and counts as not unique.
      const bool unique = parse_int64(text_or_empty(row.at(1))) == std::optional<std::int64_t>(0);
      // An index part over an expression (MySQL 8) has no column name: it shows as "".
      mark_primary_key(table, text_or_empty(row.at(0)), text_or_empty(row.at(2)));
      fold_index_row(table.indexes, text_or_empty(row.at(0)), index_part(row.at(2), row.at(3)), unique);
    }

    if (!table.is_view) {
      // A NULL TABLE_ROWS gives no estimate, so the table falls through to an exact count.
      const auto estimate = relation.at(2) ? parse_int64(*relation.at(2)) : std::nullopt;
      // A large estimate is kept and flagged as estimated; a smaller or missing one is counted
      // exactly while less than kCountBudget has gone to counting, and once that is spent later
      // small tables keep no count at all.
      if (estimate && *estimate >= kExactCountBelow) {
        table.row_count = estimate;
        table.row_count_estimated = true;
      } else if (counting < kCountBudget) {
        const auto start = std::chrono::steady_clock::now();
        table.row_count = count_rows(mysql, table.name, mariadb);
        // Only time inside count_rows is added, so the budget bounds counting and not the detail
        // queries.
        counting += std::chrono::steady_clock::now() - start;
      }
    }
    schema.tables.push_back(std::move(table));
  }

  Catalog catalog;
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

}  // namespace db_client::test_servers
