// An engine connection that serves a fixed catalogue and answers statements without a server:
// "SELECT …" returns one row, "CALL …" two result sets (one row, then two), anything else
// reports one affected row, and a statement holding "fail" fails. For tests and benchmarks of what the workspace builds from a live connection
// (resources, search records) where the engine itself is not under test. Header-only; its
// connections live on the worker thread like any other.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace db_client::testing {

class ScriptedConnection final : public EngineConnection {
 public:
  explicit ScriptedConnection(Catalog catalog) : EngineConnection(std::nullopt), catalog_(std::move(catalog)) {}
  EngineKind kind() const override { return EngineKind::SQLite; }
  Expected<Catalog> load_catalog() override { return catalog_; }
  bool in_transaction() const override { return false; }
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point, RowsPastLimit) override {
    if (sql.find("fail") != std::string_view::npos) return std::unexpected(std::string("no such table: fail"));
    QueryResult r;
    r.elapsed_ms = 0.5;
    if (sql.starts_with("SELECT") || sql.starts_with("select")) {
      r.has_result_set = true;
      r.columns = {"value"};
      r.rows.push_back({CellValue::text(std::string(sql))});
    } else if (sql.starts_with("CALL")) {
      r.has_result_set = true;
      r.columns = {"first"};
      r.rows.push_back({CellValue::integer(1)});
      QueryResult second;
      second.has_result_set = true;
      second.columns = {"second", "label"};
      second.rows.push_back({CellValue::integer(2), CellValue::text("b")});
      second.rows.push_back({CellValue::integer(3), CellValue::text("c")});
      r.further.push_back(std::move(second));
    } else {
      r.affected_rows = 1;
    }
    return r;
  }
 private:
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t) override { return std::make_shared<NoCancel>(); }
  struct NoCancel final : CancelTarget {
    void fire() override {}
  };
  Catalog catalog_;
};

// A connector (for Session and DbWorker) whose every connection serves `catalog`; a profile named
// "unreachable" fails.
inline auto scripted_connector(Catalog catalog) {
  return [catalog = std::move(catalog)](const ConnectionProfile& profile,
                                        const std::string&) -> Expected<std::unique_ptr<EngineConnection>> {
    if (profile.name == "unreachable") return std::unexpected(std::string("connection refused"));
    return std::make_unique<ScriptedConnection>(catalog);
  };
}

// `tables` tables of `columns` columns each, in one schema "main" (names table_0000.column_00).
inline Catalog wide_catalog(std::size_t tables, std::size_t columns) {
  Catalog c;
  c.schemas.push_back({"main", {}});
  for (std::size_t t = 0; t < tables; ++t) {
    TableStructure table;
    table.name = "table_" + std::to_string(10000 + t).substr(1);
    for (std::size_t k = 0; k < columns; ++k)
      table.columns.push_back({"column_" + std::to_string(100 + k).substr(1), "integer", std::nullopt, false, k == 0,
                               TypeClass::Integer});
    c.schemas.front().tables.push_back(std::move(table));
  }
  return c;
}

}  // namespace db_client::testing
