// The schema tree: flattening by expansion, the line text of columns, what a press maps to,
// the wheel's clamp and what painting shows.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "schema_tree/schema_tree.h"
#include "paint_fixture.h"
#include "ui/catalog_look.h"

namespace db_client {
namespace {

using vesk_ui::Point;
using vesk_ui::Rect;

ColumnInfo col(std::string name, std::string type, bool not_null = false, bool pk = false) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.not_null = not_null;
  c.primary_key = pk;
  c.type_class = classify_type(c.data_type);
  return c;
}

TableStructure rel(std::string name, std::vector<ColumnInfo> columns = {}, bool view = false) {
  TableStructure t;
  t.name = std::move(name);
  t.columns = std::move(columns);
  t.is_view = view;
  return t;
}

// main: albums(id, title), tracks(id); other: v (a view)
Catalog small_catalog() {
  Catalog c;
  c.schemas.push_back({"main", {rel("albums", {col("id", "INTEGER", true, true), col("title", "TEXT", true)}),
                                rel("tracks", {col("id", "INTEGER", true, true)})}});
  c.schemas.push_back({"other", {rel("v", {col("x", "TEXT")}, true)}});
  return c;
}

std::vector<std::string> describe(const Catalog& c, const std::vector<TreeRow>& rows) {
  std::vector<std::string> out;
  for (const TreeRow& r : rows) {
    const CatalogSchema& s = c.schemas[r.schema];
    switch (r.kind) {
      case TreeRowKind::Schema: out.push_back("S " + s.name); break;
      case TreeRowKind::Table: out.push_back("T " + s.name + "." + s.tables[r.table].name); break;
      case TreeRowKind::Column:
        out.push_back("C " + s.name + "." + s.tables[r.table].name + "." + s.tables[r.table].columns[r.column].name);
        break;
    }
  }
  return out;
}

TEST(SchemaTreeFlatten, RowsFollowTheExpansionSetsInCatalogueOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> schemas;
    std::vector<TreeTableRef> tables;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"starts with main open", {"main"}, {}, {"S main", "T main.albums", "T main.tracks", "S other"}},
      {"nothing open", {}, {}, {"S main", "S other"}},
      {"other open only", {"other"}, {}, {"S main", "S other", "T other.v"}},
      {"a table's columns",
       {"main"},
       {{"main", "albums"}},
       {"S main", "T main.albums", "C main.albums.id", "C main.albums.title", "T main.tracks", "S other"}},
      {"an open table in a closed schema stays hidden", {}, {{"main", "albums"}}, {"S main", "S other"}},
      {"names the catalogue lacks change nothing",
       {"main", "gone"},
       {{"main", "gone"}, {"gone", "albums"}},
       {"S main", "T main.albums", "T main.tracks", "S other"}},
  };
  Catalog catalog = small_catalog();
  for (const Case& c : cases) {
    TreeExpansion e;
    e.schemas = {c.schemas.begin(), c.schemas.end()};
    e.tables = {c.tables.begin(), c.tables.end()};
    EXPECT_EQ(describe(catalog, flatten_tree(catalog, e)), c.rows) << c.what;
  }
  EXPECT_TRUE(flatten_tree(Catalog{}, TreeExpansion{}).empty());
  EXPECT_TRUE(TreeExpansion{}.schema_expanded("main"));
  EXPECT_FALSE(TreeExpansion{}.schema_expanded("public"));
}

TEST(SchemaTreeFlatten, ColumnLineMarksKeysAndNotNull) {
  struct Case {
    ColumnInfo column;
    const char* line;
  };
  const std::vector<Case> cases = {
      {col("track_id", "INTEGER", true, true), "track_id  PK  INTEGER"},
      {col("id", "INTEGER", false, true), "id  PK  INTEGER"},
      {col("name", "TEXT", true), "name ·  TEXT"},
      {col("composer", "TEXT"), "composer  TEXT"},
      {col("at", ""), "at  "},
  };
  for (const Case& c : cases) EXPECT_EQ(column_line_text(c.column), c.line);
}

// A tree 300 px tall under a 26 px header with 24 px rows: 11 whole rows and a 10 px strip.
SchemaTree tree_over(const Catalog& catalog) {
  SchemaTree tree;
  tree.set_rect({0, 100, 268, 400});
  tree.prepare(catalog, 15, 12);
  return tree;
}

Catalog wide_catalog(int tables, int schemas = 1) {
  Catalog c;
  for (int s = 0; s < schemas; ++s) {
    CatalogSchema schema{s == 0 ? "main" : "s" + std::to_string(s), {}};
    for (int t = 0; t < tables; ++t) schema.tables.push_back(rel("t" + std::to_string(t), {col("id", "INTEGER", true, true)}));
    c.schemas.push_back(std::move(schema));
  }
  return c;
}

TEST(SchemaTreeHits, PressesMapToPaintedRowsAndTheChevronZone) {
  Catalog catalog = small_catalog();
  SchemaTree tree = tree_over(catalog);
  ASSERT_EQ(tree.row_height(), 24);
  ASSERT_EQ(tree.header_height(), 26);
  ASSERT_EQ(tree.visible_rows(), 11u);
  using E = TreePress::Effect;
  struct Case {
    Point at;
    std::optional<std::size_t> row;
    E effect;
  };
  const std::vector<Case> cases = {
      {{100, 110}, std::nullopt, E::SelectTable},     // the header
      {{100, 126}, 0, E::ToggleSchema},               // first pixel of the first row
      {{5, 149.9}, 0, E::ToggleSchema},               // schema rows toggle wherever pressed
      {{20, 150}, 1, E::ToggleTable},                 // albums, in the chevron zone
      {{30.7, 160}, 1, E::ToggleTable},
      {{30.8, 160}, 1, E::SelectTable},               // the zone ends at 30.8
      {{200, 175}, 2, E::SelectTable},                // tracks
      {{200, 198}, 3, E::ToggleSchema},               // other
      {{200, 222}, std::nullopt, E::SelectTable},     // beyond the list
      {{268, 130}, std::nullopt, E::SelectTable},     // right of the tree
      {{-1, 130}, std::nullopt, E::SelectTable},
  };
  for (const Case& c : cases) {
    auto press = tree.hit(c.at);
    ASSERT_EQ(press.has_value(), c.row.has_value()) << c.at.x << "," << c.at.y;
    if (!press) continue;
    EXPECT_EQ(press->row, *c.row) << c.at.x << "," << c.at.y;
    EXPECT_EQ(press->effect, c.effect) << c.at.x << "," << c.at.y;
  }

  // With the tree scrolled, the first painted row is the offset's; the strip under the last
  // whole row answers nothing even though rows remain there.
  Catalog many = wide_catalog(40);
  SchemaTree long_tree = tree_over(many);
  long_tree.scroll_lines(-2);
  ASSERT_EQ(long_tree.scroll_offset(), 6u);
  EXPECT_EQ(long_tree.hit({100, 126})->row, 6u);
  EXPECT_EQ(long_tree.hit({100, 126 + 24 * 10 + 1})->row, 16u);
  EXPECT_FALSE(long_tree.hit({100, 126 + 24 * 11 + 2}));
  EXPECT_EQ(long_tree.row_rect(6), (Rect{0, 126, 268, 150}));
  EXPECT_TRUE(long_tree.row_rect(5).is_empty());
  EXPECT_TRUE(long_tree.row_rect(17).is_empty());
}

TEST(SchemaTreeHits, ChevronPressOnlyTogglesColumnsAndExpansionFollowsNames) {
  Catalog catalog = small_catalog();
  SchemaTree tree = tree_over(catalog);
  auto press = tree.hit({20, 150});
  ASSERT_TRUE(press);
  tree.apply_toggle(*press, catalog);
  tree.prepare(catalog, 15, 12);
  EXPECT_EQ(describe(catalog, tree.rows())[2], "C main.albums.id");
  // A schema press closes it; a select press leaves the sets alone.
  auto select = tree.hit({200, 150});
  ASSERT_EQ(select->effect, TreePress::Effect::SelectTable);
  tree.apply_toggle(*select, catalog);
  EXPECT_TRUE(tree.expansion().table_expanded("main", "albums"));
  tree.apply_toggle(*tree.hit({100, 130}), catalog);
  tree.prepare(catalog, 15, 12);
  EXPECT_EQ(describe(catalog, tree.rows()), (std::vector<std::string>{"S main", "S other"}));

  // The sets hold names: another catalogue with the same names opens the same way.
  tree.toggle_schema("main");
  Catalog reordered;
  reordered.schemas.push_back({"other", {}});
  reordered.schemas.push_back({"main", {rel("tracks"), rel("albums", {col("a", "TEXT")})}});
  tree.prepare(reordered, 15, 12);
  EXPECT_EQ(describe(reordered, tree.rows()),
            (std::vector<std::string>{"S other", "S main", "T main.tracks", "T main.albums", "C main.albums.a"}));
}

TEST(SchemaTreeScroll, WheelAndShrinkingKeepTheLastPageFull) {
  struct Case {
    int tables;
    std::vector<double> lines;
    std::size_t offset;
  };
  // 1 schema row + N table rows; 11 visible.
  const std::vector<Case> cases = {
      {40, {-1}, 3},            // three rows per line, downward for negative lines
      {40, {-1, 1}, 0},
      {40, {2}, 0},             // never above the top
      {40, {-100}, 30},         // 41 rows - 11 visible
      {40, {-0.5}, 2},          // pixel deltas arrive as fractions of a line
      {40, {-0.1}, 0},
      {10, {-5}, 0},            // 11 rows fit: nothing to scroll
      {11, {-5}, 1},
  };
  for (const Case& c : cases) {
    Catalog catalog = wide_catalog(c.tables);
    SchemaTree tree = tree_over(catalog);
    for (double l : c.lines) tree.scroll_lines(l);
    EXPECT_EQ(tree.scroll_offset(), c.offset) << c.tables << " tables";
  }

  Catalog catalog = wide_catalog(40);
  SchemaTree tree = tree_over(catalog);
  tree.scroll_lines(-100);
  ASSERT_EQ(tree.scroll_offset(), 30u);
  catalog.schemas[0].tables.resize(15);  // a smaller catalogue arrives
  tree.prepare(catalog, 15, 12);
  EXPECT_EQ(tree.scroll_offset(), 5u);
  tree.set_rect({0, 100, 268, 120});  // shorter than its header: no rows, no offset
  tree.prepare(catalog, 15, 12);
  EXPECT_EQ(tree.visible_rows(), 0u);
  EXPECT_FALSE(tree.hit({100, 119}));
}

TEST(SchemaTreePaint, SelectionHoverBadgesAndTheEndOfTheList) {
  paint_test::PaintSurface surface(300, 420);
  Catalog catalog = small_catalog();
  catalog.schemas[0].tables[0].row_count = 347;
  SchemaTree tree;
  tree.set_rect({0, 100, 268, 400});
  tree.toggle_table("main", "albums");
  tree.prepare(catalog, surface.text);
  tree.set_pointer({150, 0});  // nowhere yet
  const double top = 100 + tree.header_height();
  const double h = tree.row_height();
  auto row_y = [&](int k) { return top + h * k + h / 2; };
  // rows: main, albums, id, title, tracks, other
  tree.set_pointer({150, row_y(4)});
  auto painted = tree.paint(surface.scene(), surface.text, surface.theme, surface.palette, catalog,
                            TreeTableRef{"main", "albums"});
  surface.save("schema_tree.png");
  ASSERT_EQ(painted.size(), 6u);
  for (const auto& p : painted) EXPECT_EQ(p.rect, tree.row_rect(p.row));

  const auto& bg = surface.palette.background;
  // The selected relation carries the selection fill, the hovered one the hover fill, a schema
  // row neither; both fills stay inside x 4..264.
  vesk_ui::Color selected = surface.at(6, row_y(1));
  vesk_ui::Color hovered = surface.at(6, row_y(4));
  EXPECT_NE(selected, bg);
  EXPECT_NE(hovered, bg);
  EXPECT_NE(selected, hovered);
  EXPECT_EQ(surface.at(6, row_y(0)), bg);
  EXPECT_EQ(surface.at(2, row_y(1)), bg);
  EXPECT_EQ(surface.at(266, row_y(1)), bg);
  // Column rows carry their type badge: "#" in the info colour for INTEGER, warning for TEXT.
  EXPECT_TRUE(paint_test::near(surface.at(36, row_y(2) - 6), surface.theme.colors.info));
  EXPECT_TRUE(paint_test::near(surface.at(36, row_y(3) - 6), surface.theme.colors.warning));
  // The known row count is printed at the right of its relation; the other relation has none.
  EXPECT_GT(surface.inked(230, row_y(1) - 6, 254, row_y(1) + 6, selected), 5);
  EXPECT_EQ(surface.inked(230, row_y(4) - 6, 254, row_y(4) + 6, hovered), 0);
  // Nothing is painted below the last row, nor outside the tree's rectangle.
  EXPECT_EQ(surface.inked(0, top + 6 * h, 300, 420, bg), 0);
  EXPECT_EQ(surface.inked(268, 100, 300, 400, bg), 0);
}

TEST(SchemaTreePaint, LongNamesAreElidedBeforeTheRowCount) {
  paint_test::PaintSurface surface(300, 200);
  Catalog catalog;
  catalog.schemas.push_back({"main", {rel(std::string(80, 'n'))}});
  catalog.schemas[0].tables[0].row_count = 1234567;
  SchemaTree tree;
  tree.set_rect({0, 0, 268, 200});
  tree.prepare(catalog, surface.text);
  tree.paint(surface.scene(), surface.text, surface.theme, surface.palette, catalog, std::nullopt);
  surface.save("schema_tree_elided.png");
  // Between the name's end and the count there is a gap of background.
  std::string count = "1234567";
  double count_x = 268 - 14 - surface.text.measure(count, 10.5).width;
  double y = tree.header_height() + tree.row_height() * 1.5;
  EXPECT_EQ(surface.inked(count_x - 5, y - 8, count_x - 1, y + 8, surface.palette.background), 0);
  EXPECT_GT(surface.inked(count_x, y - 8, 254, y + 8, surface.palette.background), 5);
}

// The tree composites the image of its last paint while nothing it shows changed. Every change a
// person or a refresh can make must paint anew: after each step the long-lived tree paints
// exactly what a tree without an image (a copy starts without one) paints in the same state.
TEST(SchemaTreePaint, AKeptImageNeverOutlivesAChange) {
  Catalog catalog = small_catalog();
  for (int t = 0; t < 30; ++t) catalog.schemas[0].tables.push_back(rel("t" + std::to_string(t), {col("c", "TEXT")}));
  SchemaTree tree;
  tree.set_rect({0, 0, 268, 240});
  paint_test::PaintSurface probe(1, 1);
  tree.prepare(catalog, probe.text);
  std::optional<TreeTableRef> selected;
  vesk_ui::Theme theme = vesk_ui::theme::dark();
  auto row_y = [&](int k) { return tree.header_height() + tree.row_height() * (k + 0.5); };

  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Step> steps = {
      {"first paint", [] {}},
      {"nothing changed", [] {}},
      {"hover a relation", [&] { tree.set_pointer({150, row_y(2)}); }},
      {"pointer moves within the row", [&] { tree.set_pointer({60, row_y(2) + 3}); }},
      {"hover the next relation", [&] { tree.set_pointer({60, row_y(3)}); }},
      {"select a relation", [&] { selected = TreeTableRef{"main", "tracks"}; }},
      {"wheel down", [&] { tree.scroll_lines(-1); }},
      {"wheel back up", [&] { tree.scroll_lines(1); }},
      {"expand a relation", [&] { tree.toggle_table("main", "albums"); }},
      {"a refresh brings a row count", [&] { catalog.schemas[0].tables[0].row_count = 347; }},
      {"a refresh renames a relation", [&] { catalog.schemas[0].tables[1].name = "tracks_v2"; }},
      {"a column's type changes", [&] { catalog.schemas[0].tables[0].columns[1] = col("title", "INTEGER", true); }},
      {"the sidebar narrows", [&] { tree.set_rect({0, 0, 180, 240}); }},
      {"the theme's text colour changes", [&] { theme.colors.text = vesk_ui::Color::hex(0xffcc00); }},
  };
  std::vector<std::uint32_t> before;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply();
    tree.prepare(catalog, probe.text);
    SchemaTree fresh = tree;
    paint_test::PaintSurface kept(268, 240), expected(268, 240);
    tree.paint(kept.scene(), kept.text, theme, kept.palette, catalog, selected);
    fresh.paint(expected.scene(), expected.text, theme, expected.palette, catalog, selected);
    std::vector<std::uint32_t> now = kept.pixels();
    EXPECT_TRUE(now == expected.pixels());
    // Each step but the two that change nothing shows something new.
    bool unchanged = std::string_view(step.what) == "nothing changed" ||
                     std::string_view(step.what) == "pointer moves within the row";
    if (!before.empty()) {
      EXPECT_EQ(now == before, unchanged);
    }
    before = std::move(now);
  }
}

}  // namespace
}  // namespace db_client
