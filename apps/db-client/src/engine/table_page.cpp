/*
 * Builds and runs the SELECT statements that page through one table. table_page_query gathers the
 * primary key, an optional sort column, a trimmed filter and a clamped page size into a
 * TablePageQuery. page_statement turns that query and a PageStep into SQL, and read_table_page
 * runs it and reverses pages fetched in inverted order. When every ordering column is a non-null
 * integer or text, the page after or before an anchor row taken by page_anchor is selected by
 * comparing against that row's values written as literals; otherwise LIMIT and OFFSET are used.
 * The rest counts rows and words the row range shown.
 */
#include "engine/table_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace db_client {

namespace {

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first, so byte 0x4A becomes "4A" and the string doubles in length.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

// A value read from the table written back as a literal the engine reads as exactly that value,
// whatever it holds: PostgreSQL text in dollar quotes (no escapes apply inside, whatever the
// server's string settings), MySQL and SQLite text as the hex of its UTF-8 bytes (no quote or
// backslash of the value reaches the parser). MySQL's introduced literal is coercible, so the
// comparison keeps the column's own collation. Nothing for a value that cannot be written back.
std::optional<std::string> literal_of(EngineKind kind, const CellValue& value) {
  switch (value.kind()) {
    // Integers need no quoting; any other kind, and a text cut short for display, returns nullopt
    // and so ends keyset paging for that step.
    case CellValue::Kind::Int: return std::to_string(value.as_int());
    case CellValue::Kind::Text: {
      if (value.is_cut()) return std::nullopt;
      const std::string& text = value.as_text();
      if (kind == EngineKind::MySQL) return "_utf8mb4 X'" + hex_of(text) + "'";
      if (kind == EngineKind::SQLite) return "CAST(X'" + hex_of(text) + "' AS TEXT)";
      // The closing tag may appear nowhere before the end, not even made of the value's last bytes.
      std::string tag = "$k$";
      // Appending the tag finds an early match even where the value's tail overlaps it. For the
      // text "a$k", "a$k$k$" holds "$k$" at offset 1, not 3, so the tag becomes "$k0$", and the
      // counter keeps rising until only the appended copy matches.
      for (int n = 0; (text + tag).find(tag) != text.size(); ++n) tag = fmt::format("$k{}$", n);
      return tag + text + tag;
    }
    default: return std::nullopt;
  }
}

bool keyset_class(const ColumnInfo& column) {
  // Only integer and text anchors are compared; literal_of writes back no other kind, so no other
  // kind may drive keyset paging.
  return column.type_class == TypeClass::Integer || column.type_class == TypeClass::Text;
}

std::string relation_name(const TablePageQuery& query) {
  const char q = identifier_quote(query.kind);
  return quote_identifier(query.schema, q) + "." + quote_identifier(query.table, q);
}

std::string filter_clause(const TablePageQuery& query) {
  // The line break ends a trailing line comment of the user's condition.
  return query.filter.empty() ? std::string() : " WHERE (" + query.filter + "\n)";
}

std::string order_clause(const TablePageQuery& query, bool inverted) {
  const auto columns = query.ordering();
  if (columns.empty()) return {};
  // Inverting flips the chosen direction, so an ascending sort read backwards emits DESC on every
  // column, key columns included.
  const bool descending = (query.sort_order == SortOrder::Descending) != inverted;
  const char q = identifier_quote(query.kind);
  std::string out = " ORDER BY ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    // Every ordering column, the primary key included, gets the same direction, which keeps the
    // key as a tiebreaker that matches the row-value comparison.
    out += quote_identifier(columns[i]->name, q);
    out += descending ? " DESC" : " ASC";
  }
  return out;
}

// The rows beyond the anchor in the page order (`forward`) or before it. PostgreSQL and SQLite
// compare row values, which PostgreSQL serves from the key's index; MySQL's optimiser reads a row
// comparison as a scan, so there it is spelt out column by column.
std::optional<std::string> keyset_condition(const TablePageQuery& query, const std::vector<CellValue>& anchor,
                                            bool forward) {
  const auto columns = query.ordering();
  // An anchor that does not cover every ordering column, including the empty one page_anchor
  // returns on failure, produces no condition, and the caller falls back to OFFSET.
  if (anchor.size() != columns.size()) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& cell : anchor) {
    auto literal = literal_of(query.kind, cell);
    if (!literal) return std::nullopt;
    values.push_back(std::move(*literal));
  }
  // Ascending forward and descending backward both need ">"; the other two cases need "<".
  const bool greater = (query.sort_order == SortOrder::Ascending) == forward;
  const char* op = greater ? " > " : " < ";
  const char q = identifier_quote(query.kind);
  std::vector<std::string> names;
  for (const auto* column : columns) names.push_back(quote_identifier(column->name, q));
  if (names.size() == 1) return names[0] + op + values[0];
  if (query.kind != EngineKind::MySQL) {
    return fmt::format("({}){}({})", fmt::join(names, ", "), op, fmt::join(values, ", "));
  }
  // For columns a and b this builds "((a > x) OR (a = x AND b > y))", the same set as "(a, b) >
  // (x, y)".
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += " OR ";
    out += "(";
    for (std::size_t j = 0; j < i; ++j) out += names[j] + " = " + values[j] + " AND ";
    out += names[i] + op + values[i] + ")";
  }
  return "(" + out + ")";
}

}  // namespace

std::optional<PageSort> next_sort(const std::optional<PageSort>& current, std::string_view column) {
  // A click cycles one column through ascending, descending and unsorted; a click on a different
  // column starts it ascending.
  if (!current || current->column != column) return PageSort{std::string(column), SortOrder::Ascending};
  if (current->order == SortOrder::Ascending) return PageSort{std::string(column), SortOrder::Descending};
  return std::nullopt;
}

std::vector<const ColumnInfo*> TablePageQuery::ordering() const {
  std::vector<const ColumnInfo*> out;
  // A sort column outside the key leads; the key follows so rows with equal sort values still have
  // one fixed order.
  if (sort_column &&
      std::none_of(key.begin(), key.end(), [&](const ColumnInfo& k) { return k.name == sort_column->name; })) {
    out.push_back(&*sort_column);
  }
  for (const auto& k : key) out.push_back(&k);
  // A key column chosen as the sort leads the order; the rest of the key keeps it stable.
  if (sort_column && out.size() == key.size()) {
    std::stable_partition(out.begin(), out.end(), [&](const ColumnInfo* c) { return c->name == sort_column->name; });
  }
  return out;
}

bool TablePageQuery::keyset() const {
  if (key.empty()) return false;
  // SQLite lets a primary key hold NULL unless it is declared NOT NULL or is the rowid itself.
  const auto never_null_key = [&](const ColumnInfo& column) {
    if (kind != EngineKind::SQLite) return true;
    std::string type = column.data_type;
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
    // A single INTEGER primary key in SQLite is the rowid and cannot hold NULL; any other SQLite
    // key column must be declared NOT NULL to qualify.
    return key.size() == 1 && type == "INTEGER";
  };
  for (const auto* column : ordering()) {
    const bool never_null = column->not_null || (column->primary_key && never_null_key(*column));
    // A NULL in an ordering column makes the comparison unknown, so rows holding it would be
    // skipped; one such column sends every step of this query to OFFSET paging.
    if (!never_null || !keyset_class(*column)) return false;
  }
  return true;
}

Expected<TablePageQuery> table_page_query(EngineKind kind, std::string schema, const TableStructure& relation,
                                          const std::optional<PageSort>& sort, std::string filter,
                                          std::uint64_t page_size) {
  TablePageQuery query;
  query.kind = kind;
  query.schema = std::move(schema);
  query.table = relation.name;
  for (const auto& column : relation.columns) {
    // The key takes the primary-key columns in the order the relation lists them, which is the
    // order of the tiebreak.
    if (column.primary_key) query.key.push_back(column);
  }
  if (sort) {
    auto found = std::find_if(relation.columns.begin(), relation.columns.end(),
                              [&](const ColumnInfo& c) { return c.name == sort->column; });
    if (found == relation.columns.end()) {
      return std::unexpected(EngineError(fmt::format("{} has no column {}", relation.name, sort->column)));
    }
    query.sort_column = *found;
    query.sort_order = sort->order;
  }
  query.filter = std::string(trim_unicode_whitespace(filter));
  // A page size of 0 becomes 1, so the OFFSET arithmetic and page_count never see zero.
  query.page_size = std::clamp<std::uint64_t>(page_size, 1, kMaxPageSize);
  return query;
}

PageStep PageStep::last(std::uint64_t total, std::uint64_t page_size) {
  const std::uint64_t pages = page_count(total, page_size);
  // page_count never returns less than 1, so pages - 1 cannot wrap. With a total of 95 and pages
  // of 20: 5 pages, 80 rows before, 15 rows on the last.
  const std::uint64_t before = (pages - 1) * page_size;
  return {Kind::Last, pages - 1, {}, total - before};
}

PageStatement page_statement(const TablePageQuery& query, const PageStep& step) {
  const std::string from = "SELECT * FROM " + relation_name(query);
  std::string where = filter_clause(query);
  auto with_condition = [&](const std::string& condition) {
    where = where.empty() ? " WHERE " + condition : where + " AND " + condition;
  };
  if (query.keyset() && (step.kind == PageStep::Kind::After || step.kind == PageStep::Kind::Before)) {
    const bool forward = step.kind == PageStep::Kind::After;
    if (auto condition = keyset_condition(query, step.anchor, forward)) {
      with_condition(*condition);
      // A Before step reads in inverted order so that LIMIT takes the rows nearest the anchor;
      // reversed = true tells the reader to put them back.
      return {fmt::format("{}{}{} LIMIT {}", from, where, order_clause(query, !forward), query.page_size), !forward};
    }
  }
  // When the total is 0, last_rows is 0 and this path is skipped, so OFFSET paging runs.
  if (query.keyset() && step.kind == PageStep::Kind::Last && step.last_rows > 0) {
    // The last page from the end of the order: no rows before it are skipped one by one.
    return {fmt::format("{}{}{} LIMIT {}", from, where, order_clause(query, true),
                        std::min(step.last_rows, query.page_size)),
            true};
  }
  std::string sql = fmt::format("{}{}{} LIMIT {}", from, where, order_clause(query, false), query.page_size);
  // Page 3 of 20-row pages adds "OFFSET 60"; page 0 adds nothing.
  if (step.page > 0) sql += fmt::format(" OFFSET {}", step.page * query.page_size);
  return {std::move(sql), false};
}

std::string count_statement(const TablePageQuery& query) {
  return "SELECT count(*) FROM " + relation_name(query) + filter_clause(query);
}

std::vector<CellValue> page_anchor(const TablePageQuery& query, const QueryResult& page, std::size_t row) {
  if (row >= page.rows.size()) return {};
  std::vector<CellValue> out;
  for (const auto* column : query.ordering()) {
    auto at = std::find(page.columns.begin(), page.columns.end(), column->name);
    // A result without one of the ordering columns gives no anchor, so the next step falls back to
    // OFFSET paging.
    if (at == page.columns.end()) return {};
    const CellValue& cell = page.rows[row][static_cast<std::size_t>(at - page.columns.begin())];
    if (cell.is_cut() || cell.is_null()) return {};
    out.push_back(cell);
  }
  return out;
}

Expected<QueryResult> read_table_page(EngineConnection& connection, const TablePageQuery& query,
                                      const PageStep& step) {
  const PageStatement statement = page_statement(query, step);
  auto result = run_statement(connection, statement.sql, RowsPastLimit::Stop);
  // Rows read in inverted order are put back in display order; an error passes through unchanged.
  if (result && statement.reversed) std::reverse(result->rows.begin(), result->rows.end());
  return result;
}

Expected<RowTotal> count_table_rows(EngineConnection& connection, const TablePageQuery& query) {
  auto result = run_statement(connection, count_statement(query), RowsPastLimit::Stop);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->rows.size() != 1 || result->rows[0].size() != 1) {
    return std::unexpected(EngineError("The row count returned no value"));
  }
  const CellValue& cell = result->rows[0][0];
  // A count may arrive as an integer or as digit text. Text counts only when every byte parses as
  // an unsigned number, so "12a" is an error, not 12.
  if (cell.kind() == CellValue::Kind::Int && cell.as_int() >= 0) return RowTotal{static_cast<std::uint64_t>(cell.as_int()), false};
  if (cell.kind() == CellValue::Kind::Text) {
    std::uint64_t n = 0;
    const std::string& text = cell.as_text();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size()) return RowTotal{n, false};
  }
  return std::unexpected(EngineError("The row count returned " + cell.display_text()));
}

std::optional<RowTotal> catalogue_row_total(const TableStructure& relation, const TablePageQuery& query) {
  // A filtered view cannot use the catalogue's whole-table figure, and a negative figure is
  // treated as unknown.
  if (!query.filter.empty() || !relation.row_count || *relation.row_count < 0) return std::nullopt;
  return RowTotal{static_cast<std::uint64_t>(*relation.row_count), relation.row_count_estimated};
}

std::uint64_t page_count(std::uint64_t total, std::uint64_t page_size) {
  if (page_size == 0) page_size = 1;
  // Rounds up, and an empty table still has one page: a total of 41 with pages of 20 gives 3, and
  // 0 gives 1.
  return std::max<std::uint64_t>(1, (total + page_size - 1) / page_size);
}

std::string grouped_count(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that leaves a multiple of three digits after it, so 1234567
    // becomes "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string page_range_text(std::uint64_t page, std::uint64_t page_size, std::size_t rows_on_page,
                            const std::optional<RowTotal>& total) {
  if (rows_on_page == 0) return "No rows";
  // Page numbers count from zero: page 2 of 20-row pages holding 15 rows gives "Rows 41–55".
  const std::uint64_t first = page * page_size + 1;
  const std::uint64_t last = first + rows_on_page - 1;
  std::string out = "Rows " + grouped_count(first) + "–" + grouped_count(last);
  if (total) out += " of " + std::string(total->estimated ? "≈" : "") + grouped_count(total->rows);
  return out;
}

}  // namespace db_client
