#include "session/csv.h"

namespace db_client {

std::string csv_field(std::string_view text, bool guard) {
  std::size_t first = 0;
  while (first < text.size()) {
    auto c = static_cast<unsigned char>(text[first]);
    if (c > 0x20 && c != 0x7F) break;
    ++first;
  }
  bool formula = guard && first < text.size() &&
                 (text[first] == '=' || text[first] == '+' || text[first] == '-' || text[first] == '@');
  std::string out;
  out.reserve(text.size() + 4);
  out.push_back('"');
  if (formula) out.push_back('\'');
  for (char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

std::string csv_record(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += csv_field(fields[i]);
  }
  out.push_back('\n');
  return out;
}

std::string csv_row_record(const std::vector<CellValue>& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.push_back(',');
    // NULL is the one unquoted field, so it differs from the text "NULL" and from "".
    if (row[i].is_null()) continue;
    // Only text can be read as a formula by mistake; a number, date or time is written as it is.
    out += csv_field(row[i].display_text(), row[i].kind() == CellValue::Kind::Text && !row[i].is_literal());
  }
  out.push_back('\n');
  return out;
}

std::string csv_document(const QueryResult& result) {
  std::string out = csv_record(result.columns);
  for (const auto& row : result.rows) out += csv_row_record(row);
  return out;
}

}  // namespace db_client
