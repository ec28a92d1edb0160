#include "cli_json.h"

#include <cmath>

#include <fmt/format.h>

namespace db_client::cli {

namespace {

// A float that keeps its float look in JSON: nlohmann prints 2.0 as "2.0" already, but we
// make the rule explicit so a future library change cannot turn it into "2".
nlohmann::ordered_json float_json(double value, bool single) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // A single-precision value is written as the double its own shortest text reads as, so 0.1
  // stays 0.1 instead of the widened 0.10000000149011612.
  if (single) return std::stod(format_float(value, true));
  return value;
}

// Text or bytes: the kept value, and whether it is the whole value. A cut value is an object
// {"<key>": kept, "cut": true, "size": bytes of the whole value}; a whole text is a plain string.
nlohmann::ordered_json kept_json(const CellValue& cell) {
  const bool bytes = cell.kind() == CellValue::Kind::Bytes;
  if (!bytes && !cell.is_cut()) return cell.as_text();
  std::string value = cell.as_text();
  if (bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    value.clear();
    for (char c : cell.as_text()) {
      value += kHex[static_cast<unsigned char>(c) >> 4];
      value += kHex[static_cast<unsigned char>(c) & 0xF];
    }
  }
  nlohmann::ordered_json out;
  out[bytes ? "hex" : "text"] = std::move(value);
  out["cut"] = cell.is_cut();
  out["size"] = cell.full_size();
  return out;
}

nlohmann::ordered_json cell_json(const CellValue& cell) {
  switch (cell.kind()) {
    case CellValue::Kind::Null: return nullptr;
    case CellValue::Kind::Int: return cell.as_int();
    case CellValue::Kind::Float: return float_json(cell.as_float(), cell.is_single_precision());
    case CellValue::Kind::Text:
    case CellValue::Kind::Bytes: return kept_json(cell);
  }
  return nullptr;
}

}  // namespace

nlohmann::ordered_json result_json(const QueryResult& result) {
  nlohmann::ordered_json out;
  out["columns"] = result.columns;
  auto rows = nlohmann::ordered_json::array();
  for (const auto& row : result.rows) {
    auto cells = nlohmann::ordered_json::array();
    for (const auto& cell : row) cells.push_back(cell_json(cell));
    rows.push_back(std::move(cells));
  }
  out["rows"] = std::move(rows);
  out["affected_rows"] = result.affected_rows ? nlohmann::ordered_json(*result.affected_rows) : nullptr;
  out["has_result_set"] = result.has_result_set;
  out["truncated"] = result.truncated;
  out["elapsed_ms"] = result.elapsed_ms;
  return out;
}

nlohmann::ordered_json catalog_json(const Catalog& catalog) {
  auto schemas = nlohmann::ordered_json::array();
  for (const auto& schema : catalog.schemas) {
    auto tables = nlohmann::ordered_json::array();
    for (const auto& table : schema.tables) {
      auto columns = nlohmann::ordered_json::array();
      for (const auto& c : table.columns) {
        columns.push_back({{"name", c.name},
                           {"data_type", c.data_type},
                           {"default_value", c.default_value ? nlohmann::ordered_json(*c.default_value) : nullptr},
                           {"not_null", c.not_null},
                           {"primary_key", c.primary_key},
                           {"type_class", type_class_name(c.type_class)}});
      }
      auto fks = nlohmann::ordered_json::array();
      for (const auto& fk : table.foreign_keys) {
        fks.push_back({{"column", fk.column},
                       {"referenced_table", fk.referenced_table},
                       {"referenced_column", fk.referenced_column}});
      }
      auto indexes = nlohmann::ordered_json::array();
      for (const auto& ix : table.indexes) {
        indexes.push_back({{"name", ix.name}, {"columns", ix.columns}, {"unique", ix.unique}});
      }
      tables.push_back({{"name", table.name},
                        {"is_view", table.is_view},
                        {"row_count", table.row_count ? nlohmann::ordered_json(*table.row_count) : nullptr},
                        {"row_count_estimated", table.row_count && table.row_count_estimated},
                        {"columns", std::move(columns)},
                        {"foreign_keys", std::move(fks)},
                        {"indexes", std::move(indexes)}});
    }
    schemas.push_back({{"name", schema.name}, {"tables", std::move(tables)}});
  }
  return schemas;
}

std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace db_client::cli
