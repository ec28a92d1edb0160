// The sidebar and the structure view end to end: the built program driven by automation
// scripts, checked through the accessibility tree it writes and the pixels of its screenshots.
#include <gtest/gtest.h>
#include <fstream>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "headless_fixture.h"

namespace {

using namespace headless;
using namespace std::string_view_literals;

std::vector<std::string> labels(const json& node) {
  std::vector<std::string> out;
  for (const json& c : node["children"]) out.push_back(c["label"].get<std::string>());
  return out;
}

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return !(x1 > x0 && y1 > y0); }
};
Box bounds(const json& node) { return {node["bounds"][0], node["bounds"][1], node["bounds"][2], node["bounds"][3]}; }

// The table items of the schema "main", in tree order.
const json& main_schema(const json& tree) {
  static const json none = json::object();
  const json* schema = find_id(tree, "db.schema:main");
  return schema ? *schema : none;
}

const std::string kTracks("db.table:main\0tracks"sv);
const std::string kAlbums("db.table:main\0albums"sv);

TEST_F(Headless, DemoSidebarListsConnectionsAndHoverSwapsTheDotForRemove) {
  ASSERT_EQ(run("sidebar_demo.script"), 0);
  json list = access("list.json");
  const json* connections = find_id(list, "db.connections");
  ASSERT_TRUE(connections);
  EXPECT_EQ(labels(*connections), (std::vector<std::string>{"Sample · chinook", "Analytics · prod", "Shop · staging"}));
  const json& sample = (*connections)["children"][0];
  EXPECT_EQ(sample["description"], "in-memory");
  EXPECT_TRUE(has_state(sample, "selected"));           // active and live
  EXPECT_TRUE(sample["children"].empty());              // the sample is never removable
  const json& analytics = (*connections)["children"][1];
  EXPECT_EQ(analytics["description"], "analytics.db.internal:5432/analytics");
  EXPECT_FALSE(has_state(analytics, "selected"));
  std::string analytics_id = analytics["id"].get<std::string>().substr(std::string("db.connection:").size());
  ASSERT_EQ(analytics["children"].size(), 1u);
  EXPECT_EQ(analytics["children"][0]["label"], "Remove Analytics · prod");
  EXPECT_EQ(analytics["children"][0]["id"], "db.connection.remove:" + analytics_id);
  const json* add = find_id(list, "db.new-connection");
  ASSERT_TRUE(add);
  EXPECT_EQ((*add)["description"], "Shortcut: Control N");

  // Dots at the rows' right ends: the live sample green, the servers not connected in warning.
  Png shot = png("list.png");
  const auto& c = theme_.colors;
  EXPECT_GT(shot.count(244, 40, 252, 48, c.success), 10);
  EXPECT_GT(shot.count(244, 84, 252, 92, c.warning), 10);
  EXPECT_GT(shot.count(244, 128, 252, 136, c.warning), 10);

  // Hovering the PostgreSQL row: its dot gives way to the remove button; the others keep theirs.
  Png hover = png("hover.png");
  EXPECT_EQ(hover.count(244, 84, 252, 92, c.warning), 0);
  EXPECT_GT(hover.count(234, 80, 254, 100, c.muted_text, 30), 5);  // the muted ×
  EXPECT_GT(hover.count(244, 40, 252, 48, c.success), 10);
  EXPECT_GT(hover.count(244, 128, 252, 136, c.warning), 10);
  // Under the pointer the × turns the danger colour.
  EXPECT_GT(png("remove_hover.png").count(234, 80, 254, 100, c.danger, 30), 5);

  // The press removed it (demo mode: at once) and the tree moved up by one row pitch.
  json removed = access("removed.json");
  EXPECT_EQ(labels(*find_id(removed, "db.connections")), (std::vector<std::string>{"Sample · chinook", "Shop · staging"}));
  EXPECT_FALSE(find_id(removed, "db.connection:" + analytics_id));
  EXPECT_EQ(bounds(*find_id(removed, "db.schema-tree")).y0, bounds(*find_id(list, "db.schema-tree")).y0 - 44);
  // The row that slid under the pointer shows no remove button until the pointer moves.
  EXPECT_GT(png("removed.png").count(244, 84, 252, 92, c.warning), 10);
}

TEST_F(Headless, NarrowSidebarShowsTheListBesideItsToggle) {
  ASSERT_EQ(run("sidebar_demo_narrow.script", {}, {{"VESK_WINDOW_SIZE", "700x800"}}), 0);
  json tree = access("narrow.json");
  const json* connections = find_id(tree, "db.connections");
  ASSERT_TRUE(connections);
  EXPECT_EQ((*connections)["children"].size(), 3u);
  Box first = bounds((*connections)["children"][0]);
  EXPECT_EQ(first.x0, 8);
  EXPECT_EQ(first.x1, 260);
  Png shot = png("narrow.png");
  EXPECT_EQ(shot.width, 700);
  EXPECT_GT(shot.count(244, 40, 252, 48, theme_.colors.success), 10);
}

TEST_F(Headless, DocumentRemovalComesBackThroughTheDocumentToASecondInstance) {
  std::ofstream(dir_ / "local.db").close();  // a saved record opens an existing file; only the form's Create makes one
  std::string local = workspace_cli("add --name 'Local file' --engine sqlite --file " +
                                    shell_quoted((dir_ / "local.db").string()));
  std::string warehouse =
      workspace_cli("add --name Warehouse --engine postgres --host db.example --port 5433 --database wh");
  ASSERT_EQ(local.size(), 36u);
  ASSERT_EQ(warehouse.size(), 36u);

  start("sidebar_watch.script", {"--empty"}, {}, "watch.");
  ASSERT_TRUE(wait_for("watch_before.json"));
  ASSERT_EQ(run("sidebar_remove_doc.script", {"--empty"}, {}, {{"{ID}", warehouse}}), 0);
  ASSERT_TRUE(wait_for("watch.rc.txt"));
  EXPECT_EQ(read_text(dir_ / "watch.rc.txt"), "0\n") << read_text(dir_ / "watch.stderr.txt");

  auto names = [&](const std::string& file) {
    json tree = access(file);
    const json* list = find_id(tree, "db.connections");
    return list ? labels(*list) : std::vector<std::string>{};
  };
  EXPECT_EQ(names("remove_before.json"), (std::vector<std::string>{"Local file", "Warehouse"}));
  EXPECT_EQ(names("remove_after.json"), (std::vector<std::string>{"Local file"}));
  EXPECT_EQ(names("watch_before.json"), (std::vector<std::string>{"Local file", "Warehouse"}));
  EXPECT_EQ(names("watch_after.json"), (std::vector<std::string>{"Local file"}));
  json before = access("remove_before.json");
  const json* row = find_id(before, "db.connection:" + warehouse);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["description"], "db.example:5433/wh");
  // The record is gone from the folder itself.
  EXPECT_EQ(workspace_cli("list").find(warehouse), std::string::npos);
}

TEST_F(Headless, ChevronZoneOnlyTogglesAndColumnsShowTheirMarks) {
  ASSERT_EQ(run("sidebar_probe.script"), 0);
  json probe = access("probe.json");
  const json* tracks = find_id(probe, kTracks);
  ASSERT_TRUE(tracks);
  EXPECT_EQ((*tracks)["description"], "Table");
  EXPECT_TRUE(has_state(*tracks, "collapsed"));
  Box row = bounds(*tracks);
  std::string mid = std::to_string(static_cast<int>((row.y0 + row.y1) / 2));

  ASSERT_EQ(run("sidebar_tree.script", {}, {}, {{"{ROW_Y}", mid}}), 0);
  json expanded = access("expanded.json");
  tracks = find_id(expanded, kTracks);
  ASSERT_TRUE(tracks);
  EXPECT_TRUE(has_state(*tracks, "expanded"));
  EXPECT_FALSE(has_state(*tracks, "selected"));  // the chevron zone only toggles
  EXPECT_TRUE(has_state(*find_id(expanded, kAlbums), "selected"));
  std::vector<std::string> columns = labels(*tracks);
  ASSERT_EQ(columns.size(), 8u);
  EXPECT_EQ(columns[0], "track_id  PK  INTEGER");
  EXPECT_EQ(columns[1], "name ·  TEXT");
  EXPECT_EQ(columns[2], "album_id  INTEGER");
  // Each column row carries its type badge: INTEGER in the info colour.
  Box first_column = bounds((*tracks)["children"][0]);
  Png shot = png("expanded.png");
  EXPECT_GT(shot.count(34, first_column.y0 + 4, 50, first_column.y1 - 4, theme_.colors.info), 40);

  json selected = access("selected.json");
  EXPECT_TRUE(has_state(*find_id(selected, kTracks), "selected"));
  EXPECT_FALSE(has_state(*find_id(selected, kAlbums), "selected"));
  EXPECT_TRUE(has_state(*find_id(selected, kTracks), "expanded"));
}

TEST_F(Headless, LongTreeScrollStopsAtTheLastPage) {
  // 400 px tall: under the three connections the tree has room for a few of its eight rows.
  ASSERT_EQ(run("sidebar_tree_scroll.script", {}, {{"VESK_WINDOW_SIZE", "1280x400"}}, {{"{TREE_Y}", "330"}}), 0);
  auto rows = [&](const json& tree) {
    std::vector<Box> out{bounds(main_schema(tree))};
    for (const json& item : main_schema(tree)["children"]) out.push_back(bounds(item));
    return out;
  };
  json scrolled = access("scrolled.json");
  Box area = bounds(*find_id(scrolled, "db.schema-tree"));
  std::vector<Box> shown = rows(scrolled);
  ASSERT_EQ(shown.size(), 8u);
  ASSERT_FALSE(shown.back().empty());
  double row_height = shown.back().y1 - shown.back().y0;
  // The last row is painted and no further row would fit under it: the last page is full.
  EXPECT_LE(shown.back().y1, area.y1);
  EXPECT_GT(shown.back().y1 + row_height, area.y1);
  std::size_t visible = 0;
  for (const Box& b : shown) visible += b.empty() ? 0 : 1;
  EXPECT_LT(visible, shown.size());
  EXPECT_TRUE(shown.front().empty());  // "main" scrolled away above
  for (std::size_t i = 0; i + visible < shown.size(); ++i) EXPECT_TRUE(shown[i].empty()) << i;

  std::vector<Box> top = rows(access("top.json"));
  EXPECT_FALSE(top.front().empty());
  EXPECT_TRUE(top.back().empty());
}

TEST_F(Headless, StructureOfTheSampleTracksAndItsView) {
  for (const char* size : {"1280x800", "700x800"}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(run("structure_sample.script", {},
                  {{"DB_CLIENT_TABLE", "tracks"}, {"DB_CLIENT_TAB", "structure"}, {"VESK_WINDOW_SIZE", size}}),
              0);
    json tracks = access("tracks.json");
    const json* title = find_id(tracks, "db.structure.title");
    ASSERT_TRUE(title);
    EXPECT_EQ((*title)["label"], "tracks   (8 columns, 15 rows)");
    EXPECT_EQ((*find_id(tracks, "db.structure.columns"))["value"], "8 rows");
    EXPECT_EQ((*find_id(tracks, "db.structure.keys"))["value"], "3 rows");  // its key and two foreign keys
    EXPECT_EQ((*find_id(tracks, "db.structure.indexes"))["value"], "2 rows");
    Box columns = bounds(*find_id(tracks, "db.structure.columns"));
    EXPECT_LE(columns.x1, std::string(size) == "700x800" ? 692 : 1272);

    json view = access("view.json");
    EXPECT_EQ((*find_id(view, "db.structure.title"))["label"], "track_catalog   (6 columns)");
    EXPECT_TRUE(find_id(view, "db.structure.columns"));
    EXPECT_FALSE(find_id(view, "db.structure.keys"));
    EXPECT_FALSE(find_id(view, "db.structure.indexes"));
    EXPECT_TRUE(has_state(*find_id(view, "db.table:main\0track_catalog"sv), "selected"));
    EXPECT_EQ((*find_id(view, "db.table:main\0track_catalog"sv))["description"], "View");
    // In the narrow layout choosing in the tree put the sidebar away.
    bool narrow = std::string(size) == "700x800";
    EXPECT_EQ(png("view.png").count(100, 600, 101, 601, palette_.sidebar_fill, 0), narrow ? 0 : 1);
  }
}

// A SQLite file with a table of three foreign keys and a three-column index, and a table of 120
// columns whose indexes only a scrolled view reaches.
void make_file_database(const fs::path& path) {
  std::string sql =
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
      "CREATE TABLE products (id INTEGER PRIMARY KEY, title TEXT NOT NULL);"
      "CREATE TABLE shippers (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE orders (id INTEGER PRIMARY KEY,"
      " customer_id INTEGER NOT NULL REFERENCES customers(id),"
      " product_id INTEGER NOT NULL REFERENCES products(id),"
      " shipper_id INTEGER REFERENCES shippers(id),"
      " placed_at timestamp_with_time_zone_and_microseconds(6) NOT NULL DEFAULT '1970-01-01 00:00:00.000000+00:00 (the epoch, long default)');"
      "CREATE INDEX idx_orders_trio ON orders(customer_id, product_id, shipper_id);"
      "INSERT INTO customers VALUES (1, 'Ada');"
      "CREATE TABLE wide (c0 INTEGER PRIMARY KEY";
  for (int i = 1; i < 120; ++i) sql += ", c" + std::to_string(i) + (i % 3 == 0 ? " TEXT" : " INTEGER");
  sql += ");CREATE UNIQUE INDEX idx_wide_abc ON wide(c1, c2, c3);CREATE INDEX idx_wide_last ON wide(c119);";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(Headless, StructureOfAFileTableScrollsToItsIndexes) {
  make_file_database(dir_ / "shop.db");
  std::string id = workspace_cli("add --name Shop --engine sqlite --file " + shell_quoted((dir_ / "shop.db").string()));
  ASSERT_EQ(run("structure_file.script", {"--empty"}, {}, {{"{ID}", id}}), 0);

  json orders = access("orders.json");
  EXPECT_TRUE(has_state(*find_id(orders, "db.connection:" + id), "selected"));
  EXPECT_EQ((*find_id(orders, "db.structure.title"))["label"], "orders   (5 columns, 0 rows)");
  EXPECT_EQ((*find_id(orders, "db.structure.keys"))["value"], "4 rows");  // the key and three foreign keys
  EXPECT_EQ((*find_id(orders, "db.structure.indexes"))["value"], "1 rows");

  json top = access("wide_top.json");
  EXPECT_EQ((*find_id(top, "db.structure.title"))["label"], "wide   (120 columns, 0 rows)");
  Box view_columns = bounds(*find_id(top, "db.structure.columns"));
  EXPECT_TRUE(bounds(*find_id(top, "db.structure.indexes")).empty());  // below the view at first

  json end = access("wide_indexes.json");
  Box indexes = bounds(*find_id(end, "db.structure.indexes"));
  EXPECT_EQ((*find_id(end, "db.structure.indexes"))["value"], "2 rows");
  ASSERT_FALSE(indexes.empty());
  EXPECT_NEAR(indexes.y1, view_columns.y1, 0.01);  // the last index row ends at the view's bottom
  EXPECT_TRUE(bounds(*find_id(end, "db.structure.title")).empty());
  // Nothing of the view is painted over the header band above it.
  Png shot = png("wide_indexes.png");
  EXPECT_EQ(shot.count(300, 41, 1200, 42, palette_.background, 0), 900);
}

}  // namespace
