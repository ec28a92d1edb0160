// The CSV file format of exported results: UTF-8, every field quoted, line feeds, and a guard
// that keeps spreadsheets from reading a field as a formula. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace db_client {

// The field as written: formula guard, then quotes with inner quotes doubled.
std::string csv_field(std::string_view text);
// One record: fields joined by "," and ended by a line feed.
std::string csv_record(const std::vector<std::string>& fields);
std::string csv_row_record(const std::vector<CellValue>& row);
// The header record followed by one record per row the result holds.
std::string csv_document(const QueryResult& result);

}  // namespace db_client
