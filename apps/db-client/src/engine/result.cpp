/*
 * Collects a statement's rows under the row, cell and byte limits, then stamps the elapsed time
 * and moves the result out. An engine calls room_for_row before each row and add_row after
 * converting it; if either returns false, truncated is set and reading ends. finish is the last
 * call. affected_result and fold_index_row build the other values engines return.
 */
#include "engine/result.h"

namespace db_client {

double elapsed_ms_since(ResultBuilder::Clock::time_point started) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ResultBuilder::Clock::now() - started).count();
  // Whole seconds and the nanosecond remainder are converted separately: 1,234,567,890 ns gives 1
  // × 1000 + 234.56789 = 1234.56789 ms.
  return static_cast<double>(ns / 1000000000) * 1000.0 + static_cast<double>(ns % 1000000000) / 1e6;
}

void fold_index_row(std::vector<IndexInfo>& indexes, const std::string& name, const std::string& column,
                    bool unique) {
  // Rows join an index by name only; a later row's unique flag is ignored.
  for (auto& index : indexes) {
    if (index.name == name) {
      index.columns.push_back(column);
      return;
    }
  }
  indexes.push_back(IndexInfo{name, {column}, unique});
}

ResultBuilder::ResultBuilder(std::vector<std::string> columns, Clock::time_point started) : started_(started) {
  result_.columns = std::move(columns);
  result_.has_result_set = true;
}

bool ResultBuilder::room_for_row() {
  if (result_.rows.size() >= kResultRowLimit) {
    result_.truncated = true;
    return false;
  }
  return true;
}

bool ResultBuilder::add_row(std::vector<CellValue> row) {
  std::uint64_t row_bytes = 0;
  for (const auto& cell : row) row_bytes += cell.budget_bytes();
  // The cell and byte counts run across all kept rows; a row that would pass either limit is
  // dropped whole.
  if (cells_ + row.size() > kResultCellLimit || bytes_ + row_bytes > kResultByteLimit) {
    result_.truncated = true;
    return false;
  }
  cells_ += row.size();
  bytes_ += row_bytes;
  result_.rows.push_back(std::move(row));
  return true;
}

QueryResult ResultBuilder::finish() {
  result_.elapsed_ms = elapsed_ms_since(started_);
  return std::move(result_);
}

QueryResult affected_result(std::uint64_t affected, ResultBuilder::Clock::time_point started) {
  QueryResult result;
  result.affected_rows = affected;
  result.elapsed_ms = elapsed_ms_since(started);
  return result;
}

}  // namespace db_client
