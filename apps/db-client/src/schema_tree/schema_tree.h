// The sidebar's schema tree: the active connection's catalogue shown as a flat list of rows
// (schemas, their relations, a relation's columns) with expansion, scrolling, hover and hit
// testing. The rows are a view of the catalogue rebuilt on every paint, never a second model of
// it; what persists between frames is which schemas and relations are expanded (by name, so it
// applies to whatever catalogue is current), the scroll offset and the last pointer position.
// DbClientApp owns one; UI thread only.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/result.h"
#include "vesk_ui/geometry.h"
#include "vesk_ui/layer_cache.h"

namespace vesk_ui {
class Scene;
class TextRenderer;
struct Theme;
}  // namespace vesk_ui

namespace db_client {

struct WorkspaceColors;

// A relation by name: the schema and the table (or view) inside it.
struct TreeTableRef {
  std::string schema;
  std::string table;
  friend auto operator<=>(const TreeTableRef&, const TreeTableRef&) = default;
};

// Orders relations by (schema, table) and finds them by a pair of views without building strings.
struct TreeTableLess {
  using is_transparent = void;
  using Key = std::pair<std::string_view, std::string_view>;
  static Key key(const TreeTableRef& r) { return {r.schema, r.table}; }
  static Key key(const Key& k) { return k; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return key(a) < key(b);
  }
};

struct TreeExpansion {
  std::set<std::string, std::less<>> schemas{"main"};
  std::set<TreeTableRef, TreeTableLess> tables;

  bool schema_expanded(std::string_view schema) const { return schemas.contains(schema); }
  bool table_expanded(std::string_view schema, std::string_view table) const {
    return tables.contains(TreeTableLess::Key{schema, table});
  }
};

enum class TreeRowKind : std::uint8_t { Schema, Table, Column };

// One row of the flattened tree, by position in the catalogue it was flattened from: `table`
// is meaningful for Table and Column rows, `column` for Column rows.
struct TreeRow {
  TreeRowKind kind = TreeRowKind::Schema;
  std::uint32_t schema = 0;
  std::uint32_t table = 0;
  std::uint32_t column = 0;
  friend bool operator==(const TreeRow&, const TreeRow&) = default;
};

// In catalogue order: every schema; the relations of an expanded schema; the columns of an
// expanded relation.
std::vector<TreeRow> flatten_tree(const Catalog& catalog, const TreeExpansion& expansion);

// The relation a Table or Column row stands for, by name; none for a Schema row or a row that
// does not fit `catalog`.
std::optional<TreeTableRef> relation_ref(const Catalog& catalog, const TreeRow& row);

// A column row's text: the name, "  PK" for a primary-key column, " ·" for another NOT NULL
// column, two spaces and the declared type.
std::string column_line_text(const ColumnInfo& column);

// What a press on the tree does.
struct TreePress {
  enum class Effect : std::uint8_t { ToggleSchema, ToggleTable, SelectTable };
  Effect effect = Effect::SelectTable;
  std::size_t row = 0;  // index into rows()
  TreeRow target;
};

// The rectangle of one painted row.
struct TreeRowRect {
  std::size_t row = 0;  // index into rows()
  vesk_ui::Rect rect;
};

class SchemaTree {
 public:
  // Presses left of this (from the tree's left edge) on a relation row only toggle its columns.
  static constexpr double kChevronZone = 30.8;

  // --- layout: once per paint, before paint --------------------------------------------------
  void set_rect(vesk_ui::Rect rect) { rect_ = rect; }
  const vesk_ui::Rect& rect() const { return rect_; }
  // Measures the row and header heights, flattens `catalog` and keeps the offset within the
  // new list, so a shrunken tree never leaves an empty area under rows scrolled away above.
  void prepare(const Catalog& catalog, vesk_ui::TextRenderer& text);
  // The same for tests and tools without a text renderer: given heights of "Ag" at 12.5 pt and
  // 10 pt.
  void prepare(const Catalog& catalog, double text_height_12_5, double text_height_10);

  // --- painting -----------------------------------------------------------------------------
  // Paints the header and the visible rows inside rect(); returns the painted rows' rectangles.
  // `selected` is the relation the workspace shows (highlighted when it is in the tree). While
  // nothing the rows show changes (rows, scroll, hover, selection, theme, size), the pixels of
  // the last paint are composited again instead of painting the text anew.
  std::vector<TreeRowRect> paint(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
                                 const WorkspaceColors& palette, const Catalog& catalog,
                                 const std::optional<TreeTableRef>& selected) const;

  // --- input --------------------------------------------------------------------------------
  void set_pointer(vesk_ui::Point p) { pointer_ = p; }
  vesk_ui::Point pointer() const { return pointer_; }
  // The row under `p` as last painted and what a press there means; none outside the painted
  // rows.
  std::optional<TreePress> hit(vesk_ui::Point p) const;
  // Applies a toggle of a press to the expansion sets; a SelectTable press changes nothing here
  // (the workspace selects the relation). Names come from `catalog`, the catalogue the rows were
  // flattened from.
  void apply_toggle(const TreePress& press, const Catalog& catalog);
  // Wheel: three rows per line, positive lines toward the top; clamped so that the last page
  // stays full.
  void scroll_lines(double lines);

  // --- state --------------------------------------------------------------------------------
  TreeExpansion& expansion() { return expansion_; }
  const TreeExpansion& expansion() const { return expansion_; }
  bool is_expanded(std::string_view schema) const { return expansion_.schema_expanded(schema); }
  // Revealing a schema (the catalogue focus) is idempotent.
  void expand(std::string schema) { expansion_.schemas.insert(std::move(schema)); }
  void toggle_schema(const std::string& schema);
  void toggle_table(const std::string& schema, const std::string& table);
  const std::vector<TreeRow>& rows() const { return rows_; }
  std::size_t scroll_offset() const { return offset_; }
  std::size_t visible_rows() const;
  std::size_t max_offset() const;
  double row_height() const { return row_height_; }
  double header_height() const { return header_height_; }
  // Scrolls as little as needed for row `index` to show (the next prepare keeps it in range).
  void reveal_row(std::size_t index);
  // Where row `index` was painted; empty when it is scrolled out of view.
  vesk_ui::Rect row_rect(std::size_t index) const;

 private:
  // A visible row with what it shows, resolved against the catalogue being painted.
  struct Shown {
    std::size_t index = 0;  // into rows_
    const CatalogSchema* schema = nullptr;
    const TableStructure* table = nullptr;  // Table and Column rows
    const ColumnInfo* column = nullptr;     // Column rows
  };
  std::vector<Shown> shown_rows(const Catalog& catalog) const;
  bool is_selected(const Shown& s, const std::optional<TreeTableRef>& selected) const;
  // The rounded selection and hover fill of a relation or column row.
  static vesk_ui::Rect row_fill(const vesk_ui::Rect& row) { return {row.x0 + 4, row.y0, row.x1 - 4, row.y1}; }
  void paint_rows(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
                  const WorkspaceColors& palette, const std::vector<Shown>& shown,
                  const std::optional<TreeTableRef>& selected) const;

  TreeExpansion expansion_;
  std::vector<TreeRow> rows_;
  std::size_t offset_ = 0;
  vesk_ui::Rect rect_;
  vesk_ui::Point pointer_{-1, -1};
  double row_height_ = 24;
  double header_height_ = 26;
  mutable vesk_ui::LayerCache cache_;
};

}  // namespace db_client
