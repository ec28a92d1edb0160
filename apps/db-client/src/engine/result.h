// The outcome of one statement and the catalogue of one connection: plain values produced on the
// worker thread and moved to the UI thread, never updated in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cell.h"
#include "engine/type_class.h"

namespace db_client {

struct QueryResult {
  std::optional<std::uint64_t> affected_rows;  // only for statements without result columns
  std::vector<std::string> columns;
  std::vector<std::vector<CellValue>> rows;
  double elapsed_ms = 0;
  bool has_result_set = false;
  bool truncated = false;
  // The rows past the kept ones are still on the connection, to be read without running the
  // statement again (EngineConnection::read_block).
  bool open = false;
  // The statement ran but did not do what its text asks, as the server reported it (a COMMIT
  // that the server answered by rolling the transaction back): shown as a failure, with this text.
  std::optional<std::string> failure_notice;
  // The result sets the same statement produced after this one (a procedure's), in order.
  std::vector<QueryResult> further;

  bool operator==(const QueryResult&) const = default;
};

// The notice of a COMMIT that the server answered by rolling the transaction back.
inline constexpr std::string_view kRolledBackNotice = "The transaction was rolled back: an earlier statement failed";

struct ColumnInfo {
  std::string name;
  std::string data_type;
  std::optional<std::string> default_value;
  bool not_null = false;
  bool primary_key = false;
  TypeClass type_class = TypeClass::Other;
  bool operator==(const ColumnInfo&) const = default;
};

struct ForeignKeyInfo {
  std::string column;
  std::string referenced_table;
  std::string referenced_column;
  bool operator==(const ForeignKeyInfo&) const = default;
};

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;  // key parts in order: a column's name, or an expression's text
  bool unique = false;
  std::vector<std::string> included;  // columns carried in the index but not part of its key
  std::optional<std::string> predicate;  // the WHERE of a partial index
  bool operator==(const IndexInfo&) const = default;
};

// Tables at or above this many rows (by the server's estimate) are not counted exactly: the
// estimate is shown instead, marked as such.
inline constexpr std::int64_t kExactCountBelow = 100000;

struct TableStructure {
  std::string name;
  bool is_view = false;
  std::optional<std::int64_t> row_count;  // absent for views and whenever neither count nor estimate is known
  bool row_count_estimated = false;       // row_count is the server's estimate, not a count
  std::vector<ColumnInfo> columns;
  std::vector<ForeignKeyInfo> foreign_keys;
  std::vector<IndexInfo> indexes;
  bool operator==(const TableStructure&) const = default;
};

struct CatalogSchema {
  std::string name;
  std::vector<TableStructure> tables;
  bool operator==(const CatalogSchema&) const = default;
};

struct Catalog {
  std::vector<CatalogSchema> schemas;
  bool operator==(const Catalog&) const = default;
};

// Folds one (index, column) row into the list: the first row of a name creates the record with
// its uniqueness, later rows of that name append their column.
void fold_index_row(std::vector<IndexInfo>& indexes, const std::string& name, const std::string& column,
                    bool unique);

// Keeps rows under the row, cell and byte limits while an engine reads a result set row by row.
// Usage: for each row the engine has, call room_for_row(); if false stop (a further row existed).
// Convert the row, then add_row(); if it returns false, the row was dropped and reading stops.
class ResultBuilder {
 public:
  using Clock = std::chrono::steady_clock;
  ResultBuilder(std::vector<std::string> columns, Clock::time_point started);

  bool room_for_row();
  bool add_row(std::vector<CellValue> row);
  // Ends reading: measures the elapsed time and hands out the result.
  QueryResult finish();

 private:
  QueryResult result_;
  Clock::time_point started_;
  std::size_t cells_ = 0;
  std::uint64_t bytes_ = 0;
};

// A result for a statement without result columns.
QueryResult affected_result(std::uint64_t affected, ResultBuilder::Clock::time_point started);

double elapsed_ms_since(ResultBuilder::Clock::time_point started);

}  // namespace db_client
