// One page of a table's rows, read by one bounded statement: the statement text for a page step
// (first, next, previous, last, a page by number), sorted at the server and filtered by the
// user's condition, the count of the rows a filter leaves, and the "Rows 101–200 of 1,300" text.
// Pages follow the primary key by keyset (WHERE key > last key seen) where the table has one and
// the ordering values can be written back exactly; otherwise by OFFSET, so a table without a key
// still pages. Values: any thread; the reads run on the worker thread like any statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace db_client {

// The rows of one page when nothing else is set, and the most a page may hold (the row limit of
// one result).
inline constexpr std::uint64_t kDefaultPageSize = 100;
inline constexpr std::uint64_t kMaxPageSize = kResultRowLimit;

enum class SortOrder { Ascending, Descending };

struct PageSort {
  std::string column;
  SortOrder order = SortOrder::Ascending;
  bool operator==(const PageSort&) const = default;
};

// A click on a column's header: ascending, then descending, then the table's natural order; a
// click on another column starts that one ascending.
std::optional<PageSort> next_sort(const std::optional<PageSort>& current, std::string_view column);

// What a table's pages are read with. Built from the catalogue's structure of the table.
struct TablePageQuery {
  EngineKind kind = EngineKind::SQLite;
  std::string schema;
  std::string table;
  std::vector<ColumnInfo> key;         // the primary key's columns in key order; empty: none
  std::optional<ColumnInfo> sort_column;
  SortOrder sort_order = SortOrder::Ascending;
  std::string filter;                  // the user's condition, as typed; empty: every row
  std::uint64_t page_size = kDefaultPageSize;

  // The columns a page is ordered by: the sort column (unless it is part of the key), then the key.
  std::vector<const ColumnInfo*> ordering() const;
  // Pages are stepped by keyset: a key exists, and every ordering column holds values that are never
  // NULL and that can be written back exactly (integers and text).
  bool keyset() const;
};

// The query for a relation of the catalogue; an error when the sort names a column the relation
// does not have. The page size is kept between 1 and kMaxPageSize.
Expected<TablePageQuery> table_page_query(EngineKind kind, std::string schema, const TableStructure& relation,
                                          const std::optional<PageSort>& sort, std::string filter,
                                          std::uint64_t page_size = kDefaultPageSize);

// Where the next page is. `page` is the page to show (0 is the first); `anchor` the ordering values
// (see TablePageQuery::ordering) of the row next to it that is on screen: the last row shown for the
// next page, the first row shown for the previous one. Without an anchor, or when pages do not
// follow a keyset, the page is read by OFFSET page × size.
struct PageStep {
  enum class Kind { Number, After, Before, Last };
  Kind kind = Kind::Number;
  std::uint64_t page = 0;
  std::vector<CellValue> anchor;  // After, Before
  std::uint64_t last_rows = 0;    // Last: the rows on the last page (from the count)

  static PageStep first() { return {}; }
  static PageStep number(std::uint64_t page) { return {Kind::Number, page, {}, 0}; }
  static PageStep after(std::uint64_t page, std::vector<CellValue> last_row_shown) {
    return {Kind::After, page, std::move(last_row_shown), 0};
  }
  static PageStep before(std::uint64_t page, std::vector<CellValue> first_row_shown) {
    return {Kind::Before, page, std::move(first_row_shown), 0};
  }
  // The last page of `total` rows.
  static PageStep last(std::uint64_t total, std::uint64_t page_size);
};

// The statement of one page. `reversed`: the server returns the page's rows last first (a step
// backwards by keyset), and read_table_page puts them back in order.
struct PageStatement {
  std::string sql;
  bool reversed = false;
};

PageStatement page_statement(const TablePageQuery& query, const PageStep& step);
// SELECT count(*) of the rows the filter leaves.
std::string count_statement(const TablePageQuery& query);

// The ordering values of one row of a page read with the query (for PageStep::after / before);
// empty when the result lacks one of the columns or a value was cut, which then pages by OFFSET.
std::vector<CellValue> page_anchor(const TablePageQuery& query, const QueryResult& page, std::size_t row);

// Reads one page: its rows in order. An error is the server's (a filter it refuses, for one).
Expected<QueryResult> read_table_page(EngineConnection& connection, const TablePageQuery& query,
                                      const PageStep& step);

// How many rows a page range is out of: counted exactly, or the catalogue's estimate.
struct RowTotal {
  std::uint64_t rows = 0;
  bool estimated = false;
  bool operator==(const RowTotal&) const = default;
};

// count(*) of the rows the filter leaves.
Expected<RowTotal> count_table_rows(EngineConnection& connection, const TablePageQuery& query);
// The total the catalogue already knows of the relation, for a query without a filter; none with a
// filter (only a count knows how many rows it leaves) or when the catalogue knows none.
std::optional<RowTotal> catalogue_row_total(const TableStructure& relation, const TablePageQuery& query);

// The number of pages `total` rows fill (at least one).
std::uint64_t page_count(std::uint64_t total, std::uint64_t page_size);

// "Rows 101–200 of 1,300", "Rows 101–200 of ≈1,300", "Rows 101–200" without a total, "No rows"
// for an empty page.
std::string page_range_text(std::uint64_t page, std::uint64_t page_size, std::size_t rows_on_page,
                            const std::optional<RowTotal>& total);
// A count with a comma between groups of three digits: "1,300".
std::string grouped_count(std::uint64_t n);

}  // namespace db_client
