/*
 * Builds and parses the window's semantic ids by pairing each kind's prefix with the platform's
 * keyed or indexed grammar, so a builder and its parser always go through matching sid calls with
 * the same prefix. Keyed ids carry a string key and indexed ids a number. A table's key joins two
 * names, a tab's key comes from a fixed word list, and a grid column's prefix is derived from the
 * grid's own id. Parsers hand back what sid::parse_keyed or sid::parse_indexed yields for that
 * prefix, and the table and tab parsers add their own checks on top.
 */
#include "app/semantic_ids.h"

#include <array>

#include "vesk_ui/semantic_id.h"

namespace db_client::ids {

namespace sid = vesk_ui::semantic_id;

namespace {

// Indexed by the WorkspaceTab value, so the order must match the enum (Query 0, Data 1, Structure
// 2); tab() and parse_tab() both rely on it.
constexpr std::array<std::string_view, 3> kTabKeys{"query", "data", "structure"};

// The prefix for a grid's column headers: "db.query-results" becomes "db.query-results.column:".
// It is rebuilt on each call because the grid name is a runtime value.
std::string column_prefix(std::string_view grid) {
  std::string prefix(grid);
  prefix += ".column:";
  return prefix;
}

}  // namespace

std::string connection(std::string_view connection_id) { return sid::keyed(kConnectionPrefix, connection_id); }
std::optional<std::string_view> parse_connection(std::string_view id) { return sid::parse_keyed(id, kConnectionPrefix); }
std::string remove_connection(std::string_view connection_id) {
  return sid::keyed(kRemoveConnectionPrefix, connection_id);
}
std::optional<std::string_view> parse_remove_connection(std::string_view id) {
  return sid::parse_keyed(id, kRemoveConnectionPrefix);
}

std::string schema(std::string_view name) { return sid::keyed(kSchemaPrefix, name); }
std::optional<std::string_view> parse_schema(std::string_view id) { return sid::parse_keyed(id, kSchemaPrefix); }

// Joins the two names with a NUL byte: schema "main" and table "a.b" give the key "main\0a.b",
// which parse_table splits again at the first NUL.
std::string table(std::string_view schema, std::string_view table) {
  std::string key(schema);
  key.push_back('\0');
  key += table;
  return sid::keyed(kTablePrefix, key);
}

std::optional<TableKey> parse_table(std::string_view id) {
  auto key = sid::parse_keyed(id, kTablePrefix);
  if (!key) return std::nullopt;
  // A key without a NUL yields nothing. Because the split is at the first NUL, everything after it
  // becomes the table name.
  std::size_t nul = key->find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return TableKey{key->substr(0, nul), key->substr(nul + 1)};
}

// True when the id parses as either a schema row or a table row.
bool is_tree_row(std::string_view id) { return parse_schema(id) || parse_table(id); }

// The tab must be one of the three enumerators, because its value indexes kTabKeys directly.
std::string tab(WorkspaceTab tab) { return sid::keyed(kTabPrefix, kTabKeys[static_cast<std::size_t>(tab)]); }

std::optional<WorkspaceTab> parse_tab(std::string_view id) {
  auto key = sid::parse_keyed(id, kTabPrefix);
  // Checking `key` in the loop condition means an id without the tab prefix skips the loop and
  // falls through to nullopt; a key that is not one of the three words does the same.
  for (std::size_t i = 0; key && i < kTabKeys.size(); ++i)
    if (*key == kTabKeys[i]) return static_cast<WorkspaceTab>(i);
  return std::nullopt;
}

std::string grid_column(std::string_view grid, std::size_t column) {
  return sid::indexed(column_prefix(grid), column);
}

std::optional<std::size_t> parse_grid_column(std::string_view id, std::string_view grid) {
  return sid::parse_indexed(id, column_prefix(grid));
}

// The grid's own id matches only exactly, and its column headers match through parse_grid_column.
// So "db.data-rows.column:3" is in kDataGrid but not in kQueryGrid.
bool in_grid(std::string_view id, std::string_view grid) {
  return id == grid || parse_grid_column(id, grid).has_value();
}

std::string snippet(std::size_t index) { return sid::indexed(kSnippetPrefix, index); }
std::optional<std::size_t> parse_snippet(std::string_view id) { return sid::parse_indexed(id, kSnippetPrefix); }

std::string result_set(std::size_t index) { return sid::indexed(kResultSetPrefix, index); }
std::optional<std::size_t> parse_result_set(std::string_view id) { return sid::parse_indexed(id, kResultSetPrefix); }

std::string modal_field(std::string_view key) { return sid::keyed(kModalFieldPrefix, key); }
std::optional<std::string_view> parse_modal_field(std::string_view id) {
  return sid::parse_keyed(id, kModalFieldPrefix);
}
std::string modal_engine(std::string_view engine) { return sid::keyed(kModalEnginePrefix, engine); }
std::optional<std::string_view> parse_modal_engine(std::string_view id) {
  return sid::parse_keyed(id, kModalEnginePrefix);
}

}  // namespace db_client::ids
