// The sidebar's connection list: where rows, remove buttons and the New connection button are,
// when a row shows its remove button instead of its status dot, and the empty message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connection_list.h"
#include "app/workspace_layout.h"
#include "paint_fixture.h"

namespace db_client {
namespace {

using vesk_ui::Point;
using vesk_ui::Rect;

ConnectionProfile server(std::string name, EngineKind engine, bool connected = false) {
  ConnectionProfile p;
  p.id = Uuid::random_v4();
  p.name = std::move(name);
  p.engine = engine;
  p.host = "db.example";
  p.port = engine_default_port(engine);
  p.database = "shop";
  p.connected = connected;
  return p;
}

std::vector<ConnectionProfile> demo_list() {
  ConnectionProfile sample = sample_profile();
  sample.connected = true;
  return {sample, server("Analytics", EngineKind::PostgreSQL), server("Shop", EngineKind::MySQL)};
}

const Rect kSidebar{0, 0, 268, 800};

TEST(ConnectionList, RowsButtonAndTreeTopLineUp) {
  paint_test::PaintSurface surface(268, 800);
  auto list = demo_list();
  ConnectionListView view{&list, 0, std::nullopt, {}};
  auto hits = paint_connection_list(surface.scene(), surface.text, surface.theme, surface.palette, kSidebar, view);
  ASSERT_EQ(hits.rows.size(), 3u);
  EXPECT_EQ(hits.rows[0].second, (Rect{8, 32, 260, 72}));
  EXPECT_EQ(hits.rows[2].second, (Rect{8, 120, 260, 160}));
  EXPECT_TRUE(hits.removes.empty());
  EXPECT_EQ(hits.new_connection, (Rect{8, 164, 260, 194}));
  EXPECT_EQ(hits.row_at({100, 77}), 1u);
  EXPECT_FALSE(hits.row_at({100, 74}));  // the 4 px between rows
  // The schema tree starts 16 px under the button, as the region layout places it.
  RegionInput in;
  in.bounds = {0, 0, 1280, 800};
  in.connection_count = list.size();
  EXPECT_EQ(layout_regions(in).schema_tree.y0, hits.new_connection.y1 + 16);

  std::vector<ConnectionProfile> none;
  paint_test::PaintSurface empty(268, 800);
  auto no_hits = paint_connection_list(empty.scene(), empty.text, empty.theme, empty.palette, kSidebar,
                                       ConnectionListView{&none, std::nullopt, std::nullopt, {}});
  empty.save("connections_empty.png");
  EXPECT_TRUE(no_hits.rows.empty());
  EXPECT_EQ(no_hits.new_connection, (Rect{8, 84, 260, 114}));  // 52 px lower
  in.connection_count = 0;
  EXPECT_EQ(layout_regions(in).schema_tree.y0, no_hits.new_connection.y1 + 16);
  EXPECT_GT(empty.inked(14, 34, 200, 80, empty.palette.background), 100);  // the two message lines
}

TEST(ConnectionList, ManyConnectionsScrollAWindowThatLeavesRoomForTheTree) {
  std::vector<ConnectionProfile> list = demo_list();
  for (int j = 0; j < 27; ++j) list.push_back(server("Server " + std::to_string(j), EngineKind::PostgreSQL));
  // 800 px holds 12 rows above the button, the gap and the tree's reserve; 3 rows fit unscrolled.
  EXPECT_FALSE(connection_window(kSidebar, 3).scrolls());
  ConnectionWindow w = connection_window(kSidebar, list.size(), 100);
  ASSERT_TRUE(w.scrolls());
  EXPECT_EQ(w.shown, 12u);
  EXPECT_EQ(w.first, list.size() - w.shown);  // clamped: the window stays full
  EXPECT_EQ(connection_window({0, 0, 268, 60}, list.size()).shown, 1u);  // never none

  struct Case {
    std::size_t first;
    double rows;
    std::size_t expect;
  };
  for (const Case& c : std::vector<Case>{{0, -3, 0}, {0, 4.4, 4}, {5, 100, 18}, {19, -2, 16}}) {
    EXPECT_EQ(scrolled_first(connection_window(kSidebar, list.size(), c.first), c.rows), c.expect)
        << c.first << " by " << c.rows;
  }
  w = connection_window(kSidebar, list.size(), 5);
  EXPECT_EQ(first_showing(w, 7), 5u);    // already shown
  EXPECT_EQ(first_showing(w, 2), 2u);    // above: it becomes the first
  EXPECT_EQ(first_showing(w, 20), 9u);   // below: it becomes the last

  paint_test::PaintSurface surface(268, 800);
  ConnectionListView view{&list, 0, std::nullopt, {}};
  view.first = 5;
  auto hits = paint_connection_list(surface.scene(), surface.text, surface.theme, surface.palette, kSidebar, view);
  surface.save("connections_scrolled.png");
  ASSERT_EQ(hits.rows.size(), 12u);
  EXPECT_EQ(hits.rows.front().first, 5u);
  EXPECT_EQ(hits.rows.front().second, (Rect{8, 32, 260, 72}));
  EXPECT_EQ(hits.new_connection, (Rect{8, 560, 260, 590}));
  RegionInput in;
  in.bounds = {0, 0, 1280, 800};
  in.connection_count = list.size();
  EXPECT_EQ(layout_regions(in).schema_tree.y0, hits.new_connection.y1 + 16);
  EXPECT_GE(kSidebar.y1 - layout_regions(in).schema_tree.y0, kTreeReserve);
  // The thumb: ink along the right edge beside the window's place in the list.
  EXPECT_GT(surface.inked(263, 32, 266, 560, surface.palette.background), 10);
}

TEST(ConnectionList, HoverSwapsTheDotForARemoveButtonExceptOnTheSample) {
  struct Case {
    const char* what;
    std::optional<std::size_t> hovered;
    std::vector<std::size_t> removes;
  };
  const std::vector<Case> cases = {
      {"nothing hovered", std::nullopt, {}},
      {"the sample", 0, {}},
      {"a PostgreSQL server", 1, {1}},
      {"a MySQL server", 2, {2}},
  };
  auto list = demo_list();
  for (const Case& c : cases) {
    paint_test::PaintSurface surface(268, 800);
    ConnectionListView view{&list, 0, c.hovered, {}};
    auto hits = paint_connection_list(surface.scene(), surface.text, surface.theme, surface.palette, kSidebar, view);
    std::vector<std::size_t> removes;
    for (const auto& [index, rect] : hits.removes) removes.push_back(index);
    EXPECT_EQ(removes, c.removes) << c.what;
    for (std::size_t j = 0; j < list.size(); ++j) {
      const Rect& row = hits.rows[j].second;
      Point dot{row.x1 - 12, row.y0 + 12};
      bool shows_remove = std::find(removes.begin(), removes.end(), j) != removes.end();
      vesk_ui::Color at_dot = surface.at(dot.x, dot.y);
      vesk_ui::Color expected = j == 0 ? surface.theme.colors.success : surface.theme.colors.warning;
      EXPECT_EQ(paint_test::near(at_dot, expected, 8), !shows_remove) << c.what << " row " << j;
      if (shows_remove) {
        EXPECT_EQ(hits.removes[0].second, (Rect{row.x1 - 26, row.y0 + 4, row.x1 - 6, row.y0 + 24}));
        EXPECT_EQ(hits.remove_at({row.x1 - 16, row.y0 + 14}), j);
      }
    }
  }

  // Under the pointer the remove button turns the danger colour.
  paint_test::PaintSurface surface(268, 800);
  Point over{260 - 16, 76 + 14};
  ConnectionListView view{&list, 0, 1, over};
  paint_connection_list(surface.scene(), surface.text, surface.theme, surface.palette, kSidebar, view);
  surface.save("connections_remove.png");
  EXPECT_TRUE(paint_test::near(surface.at(over.x - 3, over.y - 3), surface.theme.colors.danger, 40));
}

TEST(ConnectionList, BadgesAndDots) {
  EXPECT_EQ(engine_badge(EngineKind::SQLite), "lite");
  EXPECT_EQ(engine_badge(EngineKind::PostgreSQL), "pg");
  EXPECT_EQ(engine_badge(EngineKind::MySQL), "sql");
  paint_test::PaintSurface surface(268, 800);
  auto list = demo_list();
  list.push_back(server("file", EngineKind::SQLite));
  list[1].connected = true;
  ConnectionListView view{&list, 1, std::nullopt, {}};
  auto hits = paint_connection_list(surface.scene(), surface.text, surface.theme, surface.palette, kSidebar, view);
  surface.save("connections.png");
  const auto& c = surface.theme.colors;
  auto dot = [&](std::size_t j) { return surface.at(hits.rows[j].second.x1 - 12, hits.rows[j].second.y0 + 12); };
  EXPECT_TRUE(paint_test::near(dot(0), c.success, 8));
  EXPECT_TRUE(paint_test::near(dot(1), c.success, 8));      // a live server
  EXPECT_TRUE(paint_test::near(dot(2), c.warning, 8));      // a server not connected
  EXPECT_TRUE(paint_test::near(dot(3), c.muted_text, 8));   // an SQLite file not connected
  // Badge colours, just inside each badge's left edge.
  auto badge = [&](std::size_t j) { return surface.at(hits.rows[j].second.x0 + 10, hits.rows[j].second.y0 + 28); };
  EXPECT_TRUE(paint_test::near(badge(0), c.info, 8));
  EXPECT_TRUE(paint_test::near(badge(1), c.accent, 8));
  EXPECT_TRUE(paint_test::near(badge(2), c.warning, 8));
  // The active row is filled; another is not.
  EXPECT_NE(surface.at(hits.rows[1].second.x1 - 30, hits.rows[1].second.y0 + 36), surface.palette.background);
  EXPECT_EQ(surface.at(hits.rows[2].second.x1 - 30, hits.rows[2].second.y0 + 36), surface.palette.background);
}

}  // namespace
}  // namespace db_client
