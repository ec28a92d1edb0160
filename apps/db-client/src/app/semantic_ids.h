// The semantic ids of the window's repeated controls, one builder and one parser for each kind,
// so that an id is spelt and read by the same rules wherever it is published, focused or acted
// on. Built on the platform's id grammar (vesk_ui/semantic_id.h). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/workspace_layout.h"

namespace db_client::ids {

inline constexpr std::string_view kConnectionPrefix = "db.connection:";
inline constexpr std::string_view kRemoveConnectionPrefix = "db.connection.remove:";
inline constexpr std::string_view kSchemaPrefix = "db.schema:";
inline constexpr std::string_view kTablePrefix = "db.table:";
inline constexpr std::string_view kTabPrefix = "db.tab:";
inline constexpr std::string_view kSnippetPrefix = "db.snippet:";
inline constexpr std::string_view kResultSetPrefix = "db.result-set:";
inline constexpr std::string_view kModalFieldPrefix = "db.modal.field:";
inline constexpr std::string_view kModalEnginePrefix = "db.modal.engine:";
// The two grids; a column header of a grid is "<grid>.column:N".
inline constexpr std::string_view kQueryGrid = "db.query-results";
inline constexpr std::string_view kDataGrid = "db.data-rows";

// A saved connection's row and its remove button, by the connection's id.
std::string connection(std::string_view connection_id);
std::optional<std::string_view> parse_connection(std::string_view id);
std::string remove_connection(std::string_view connection_id);
std::optional<std::string_view> parse_remove_connection(std::string_view id);

// A schema's row of the tree, by its name.
std::string schema(std::string_view name);
std::optional<std::string_view> parse_schema(std::string_view id);

// A table's row of the tree: its schema and name, parted by a NUL (which no engine allows in
// a name), so that names holding ':' or '.' stay apart.
struct TableKey {
  std::string_view schema;
  std::string_view table;
  bool operator==(const TableKey&) const = default;
};
std::string table(std::string_view schema, std::string_view table);
std::optional<TableKey> parse_table(std::string_view id);
// A schema's or a table's row.
bool is_tree_row(std::string_view id);

// The workspace's view tabs: "db.tab:query", "db.tab:data", "db.tab:structure".
std::string tab(WorkspaceTab tab);
std::optional<WorkspaceTab> parse_tab(std::string_view id);

// A column header of `grid` (kQueryGrid or kDataGrid).
std::string grid_column(std::string_view grid, std::size_t column);
std::optional<std::size_t> parse_grid_column(std::string_view id, std::string_view grid);
// The grid's own node or one of its column headers.
bool in_grid(std::string_view id, std::string_view grid);

// A snippet of the toolbar's menu, by its index.
std::string snippet(std::size_t index);
std::optional<std::size_t> parse_snippet(std::string_view id);

// One of the last statement's result sets, by its index from 0.
std::string result_set(std::size_t index);
std::optional<std::size_t> parse_result_set(std::string_view id);

// The connection form's fields (by their key: "host", "port", …) and engine chips.
std::string modal_field(std::string_view key);
std::optional<std::string_view> parse_modal_field(std::string_view id);
std::string modal_engine(std::string_view engine);
std::optional<std::string_view> parse_modal_engine(std::string_view id);

}  // namespace db_client::ids
