// The CSV file format of exported results: UTF-8, every field quoted but NULL (an empty unquoted
// field), line feeds, and a guard that keeps spreadsheets from reading a text field as a formula.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace db_client {

// The field as written: the formula guard (when `guard`), then quotes with inner quotes doubled.
std::string csv_field(std::string_view text, bool guard = true);
// One record: fields joined by "," and ended by a line feed.
std::string csv_record(const std::vector<std::string>& fields);
// Cells as their display text; NULL as an empty unquoted field; the guard on text cells only
// (a text value that looks like a number, "-32768", is guarded; the number -32768 is not).
std::string csv_row_record(const std::vector<CellValue>& row);
// The header record followed by one record per row the result holds.
std::string csv_document(const QueryResult& result);

}  // namespace db_client
