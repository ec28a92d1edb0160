// The workspace in-process: layout rules (metrics, breakpoint, animation, regions), start
// scenarios and the document refresh, on a DbClientApp built as the launcher builds it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "actions/apply.h"
#include "app/db_client_app.h"
#include "app/launch.h"
#include "app/workspace_layout.h"
#include "doc/workspace_doc.h"
#include "engine/profile.h"
#include "frame_driver.h"
#include "vesk_ui/app.h"
#include "vesk_ui/persist.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

#include <cairo.h>

namespace db_client {
namespace {

using namespace std::chrono_literals;
using vesk_ui::Rect;

// Builds the environment lookup from a copy of the map. A name that is absent gives nullopt, while
// a name set to an empty string gives an empty string, so the scenarios can tell "unset" apart
// from "set to nothing".
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(WorkspaceLayout, MetricsFollowTextAndSpacingWithFloors) {
  // The small input is compared as a whole struct, so a change to any field shows here. The larger
  // input checks four fields one at a time, and each of them grows past its value in the first
  // case (38→48, 40→42, 26→28, 26→36).
  EXPECT_EQ(compute_metrics(5.0f, 10, 9), (WorkspaceMetrics{38, 40, 26, 26, 6}));
  WorkspaceMetrics big = compute_metrics(8.0f, 20, 18);
  EXPECT_DOUBLE_EQ(big.header, 48);  // 16 + 20 + 12
  EXPECT_DOUBLE_EQ(big.toolbar, 42);
  EXPECT_DOUBLE_EQ(big.status_row, 28);
  EXPECT_DOUBLE_EQ(big.button, 36);
}

TEST(WorkspaceLayout, BreakpointPlacesFirstThenForgetsChoiceOnCrossing) {
  // The breakpoint sits between 819 and 820: 819 is narrow (progress 0), 820 is wide (progress 1).
  // The first width a SidebarState sees sets progress directly.
  SidebarState narrow;
  narrow.observe_width(819);
  EXPECT_EQ(narrow.progress(), 0.0);  // placed at once, no animation
  SidebarState wide;
  wide.observe_width(820);
  EXPECT_EQ(wide.progress(), 1.0);

  wide.set_override(SidebarOverride::Hidden);
  wide.observe_width(1000);  // same side: the choice stays
  EXPECT_EQ(wide.override_choice(), SidebarOverride::Hidden);
  wide.observe_width(700);
  EXPECT_EQ(wide.override_choice(), SidebarOverride::Automatic);
  // This Shown is chosen while the width is 700, which is narrow. Going back to 900 crosses the
  // breakpoint again, so the choice is dropped and the wide default target of 1.0 applies.
  wide.set_override(SidebarOverride::Shown);
  wide.observe_width(900);
  EXPECT_EQ(wide.override_choice(), SidebarOverride::Automatic);
  EXPECT_EQ(wide.target(), 1.0);
}

TEST(WorkspaceLayout, AnimationMovesTowardTargetAndSettlesExactly) {
  SidebarState s;
  s.observe_width(1280);
  // The state starts wide with Automatic, so flipping it records an explicit Hidden.
  s.flip();  // hide
  EXPECT_EQ(s.override_choice(), SidebarOverride::Hidden);
  auto t = vesk_ui::Instant{} + 10s;
  s.step(t);  // the first frame only starts the clock: nothing jumps
  EXPECT_EQ(s.progress(), 1.0);
  s.step(t + 16ms);
  double after_one_frame = s.progress();
  EXPECT_LT(after_one_frame, 1.0);
  EXPECT_GT(after_one_frame, 0.5);  // one frame moves it only part of the way

  // A frame after a long stall moves it no further than a tenth of a second would.
  SidebarState stalled = s, brief = s;
  stalled.step(t + 16ms + 10s);
  brief.step(t + 16ms + 100ms);
  EXPECT_EQ(stalled.progress(), brief.progress());
  EXPECT_GT(stalled.progress(), 0.0);

  // Steady frames bring it down monotonically and it lands exactly on the target.
  double last = s.progress();
  int frames = 0;
  for (auto at = t + 32ms; !s.settled(); at += 16ms, ++frames) {
    s.step(at);
    ASSERT_LE(s.progress(), last);
    last = s.progress();
    // 120 frames of 16ms come to about 1.92s, which gives the two-second limit in the message.
    ASSERT_LT(frames, 120) << "not settled after two seconds of frames";
  }
  EXPECT_EQ(s.progress(), 0.0);
  // Once settled at hidden, a flip records Shown and not Automatic.
  s.flip();
  EXPECT_EQ(s.override_choice(), SidebarOverride::Shown);
}

TEST(WorkspaceLayout, RegionsWideNarrowAndTiny) {
  RegionInput in;
  // Expected values: the sidebar is 268 wide and the main pane is inset by 8 on each side (276 =
  // 268 + 8, 1272 = 1280 − 8). The toolbar spans 38–78 under a 38 header, the schema tree starts
  // 44 per connection below 32, the divider is 10 tall and the status row 26, and the grid stops 8
  // above the bottom (792).
  in.bounds = {0, 0, 1280, 800};
  in.connection_count = 3;
  in.editor_line_height = 20;
  in.editor_content_height = 100;
  Regions wide = layout_regions(in);
  EXPECT_EQ(wide.sidebar, (Rect{0, 0, 268, 800}));
  EXPECT_EQ(wide.main, (Rect{268, 0, 1280, 800}));
  EXPECT_TRUE(wide.scrim.is_empty());
  EXPECT_EQ(wide.toolbar, (Rect{268, 38, 1280, 78}));
  EXPECT_DOUBLE_EQ(wide.schema_tree.y0, 32 + 44 * 3 + 30 + 16);
  EXPECT_EQ(wide.editor, (Rect{276, 78, 1272, 218}));  // content 100 + two lines
  EXPECT_EQ(wide.divider, (Rect{276, 218, 1272, 228}));
  EXPECT_EQ(wide.status_row, (Rect{276, 228, 1272, 254}));
  EXPECT_EQ(wide.results_grid, (Rect{276, 254, 1272, 792}));

  in.reveal = 0.5;
  // At half reveal the main pane starts at 268 × 0.5 = 134.
  EXPECT_EQ(layout_regions(in).main.x0, 134);  // the sidebar pushes the content as it slides

  in.bounds = {0, 0, 819, 600};
  in.reveal = in.slide = 0;
  Regions narrow = layout_regions(in);
  // When narrow, the main pane takes the full bounds and the hidden sidebar sits off-screen to the
  // left. The scrim is empty while hidden and covers the whole bounds once reveal and slide reach
  // 1.
  EXPECT_EQ(narrow.main, in.bounds);
  EXPECT_EQ(narrow.sidebar, (Rect{-268, 0, 0, 600}));
  EXPECT_TRUE(narrow.scrim.is_empty());
  in.reveal = in.slide = 1;
  EXPECT_EQ(layout_regions(in).scrim, in.bounds);

  in.bounds = {0, 0, 200, 100};  // narrower than the sidebar, and no room for the editor
  // A manual height of 500 cannot fit in 100 pixels, so the editor gets 0. It is still not
  // automatic, because a manual height was given.
  in.manual_editor_height = 500;
  Regions tiny = layout_regions(in);
  EXPECT_EQ(tiny.sidebar.width(), 200);
  EXPECT_EQ(tiny.editor_height, 0);
  EXPECT_FALSE(tiny.editor_height_automatic);

  in.tab = WorkspaceTab::Data;
  in.bounds = {0, 0, 1000, 700};
  // On the Data tab the grid takes the area the editor had, from the toolbar bottom (78) down to
  // the 8-pixel inset at each edge (992, 692).
  EXPECT_EQ(layout_regions(in).data_grid, (Rect{276, 78, 992, 692}));
  EXPECT_TRUE(layout_regions(in).editor.is_empty());
  // With no connections the list takes 52 in place of 44 per row, so the tree starts at 32 + 52 +
  // 30 + 16 = 130.
  EXPECT_EQ(layout_regions(RegionInput{.connection_count = 0}).schema_tree.y0, 32 + 52 + 30 + 16);
}

TEST(StartScenario, FirstFlagPresentWins) {
  struct Case {
    std::vector<std::string_view> flags;
    StartScenario want;
  };
  // These cases fix the precedence: --empty wins over --status and --connect wins over --confirm,
  // so the order of the checks inside choose_scenario matters. With no flags the result is
  // Default.
  for (const Case& c : std::vector<Case>{{{}, StartScenario::Default},
                                         {{"--status", "--empty"}, StartScenario::Empty},
                                         {{"--confirm", "--connect"}, StartScenario::Connect},
                                         {{"--confirm"}, StartScenario::Confirm},
                                         {{"--status"}, StartScenario::Status}}) {
    // has is the predicate choose_scenario queries; it only answers whether a flag is present in
    // this case's list.
    auto has = [&](std::string_view f) { return std::find(c.flags.begin(), c.flags.end(), f) != c.flags.end(); };
    EXPECT_EQ(choose_scenario(has), c.want);
  }
}

// One demonstration build serves several checks: it blocks on the worker and runs the sample.
TEST(StartScenario, DemoWorkspaceWithTableAndDataTab) {
  auto app = build_scenario(StartScenario::Default, 1280,
                            env_of({{"DB_CLIENT_TABLE", "tracks"}, {"DB_CLIENT_TAB", "data"}, {"DB_CLIENT_ERROR", ""}}));
  Session& s = app->session();
  ASSERT_EQ(s.connections().size(), 3u);
  EXPECT_TRUE(s.connections()[0].is_sample);
  EXPECT_EQ(s.connections()[1].name, "Analytics · prod");
  EXPECT_EQ(s.connections()[2].engine, EngineKind::MySQL);
  EXPECT_EQ(s.active_index(), 0u);
  EXPECT_TRUE(s.live());
  ASSERT_TRUE(s.query_result());
  EXPECT_FALSE(s.query_result()->rows.empty());
  EXPECT_EQ(s.result_generation(), 1u);
  EXPECT_EQ(app->tab(), WorkspaceTab::Data);
  ASSERT_TRUE(s.selected_table());
  EXPECT_EQ(s.selected_table()->table, "tracks");
  ASSERT_TRUE(s.table_rows());
  // The caption shows the schema and table, then the visible row range against the total of 15
  // rows.
  EXPECT_EQ(data_caption(s), "main.tracks   ·   rows 1–15 of 15");
  // Only presence counts for the error variable.
  EXPECT_EQ(s.status(), SessionStatus::error("Connection refused — retry when the server is reachable"));
  // Even at 1280, which is wide, this scenario records an explicit Shown and not Automatic.
  EXPECT_EQ(app->sidebar().override_choice(), SidebarOverride::Shown);
  EXPECT_EQ(s.pending_requests(), 0u);
}

TEST(StartScenario, WidthRuleAndScenarioSteps) {
  // At 819 the sidebar starts Hidden and is placed at once, so progress is exactly 0.
  auto narrow = build_scenario(StartScenario::Confirm, 819, env_of({{"DB_CLIENT_TAB", "Data"}}));
  EXPECT_EQ(narrow->sidebar().override_choice(), SidebarOverride::Hidden);
  EXPECT_EQ(narrow->sidebar().progress(), 0.0);
  EXPECT_EQ(narrow->tab(), WorkspaceTab::Query);  // only the exact lower-case value counts
  EXPECT_FALSE(narrow->session().selected_table() && narrow->session().table_rows());

  // DB_CLIENT_CONFIRM does not turn the Empty scenario into a demo: it has no connections, and at
  // 820 the sidebar is explicitly Shown.
  auto empty = build_scenario(StartScenario::Empty, 820, env_of({{"DB_CLIENT_CONFIRM", "1"}}));
  EXPECT_FALSE(empty->demo_mode());
  EXPECT_TRUE(empty->session().connections().empty());
  EXPECT_EQ(empty->sidebar().override_choice(), SidebarOverride::Shown);
}

// Gives each test a workspace folder with a random name, and a sibling "-state" folder that
// VESK_STATE_DIR points to before the store opens. The document is attached to app_, which is the
// platform App that update() reads from.
class DocumentRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("app_workspace_test_" + std::to_string(std::random_device{}()));
    ::setenv("VESK_STATE_DIR", state_dir().c_str(), 1);
    auto host = vesk_ui::persist::open_dir(dir_, workspace_open_options());
    ASSERT_TRUE(host) << host.error();
    app_.set_document(*host);
  }
  void TearDown() override {
    // The document is detached before its folders are deleted, so the App no longer holds the
    // store while its files are removed.
    app_.set_document(nullptr);
    std::filesystem::remove_all(dir_);
    std::filesystem::remove_all(state_dir());
  }
  std::filesystem::path state_dir() const { return dir_.string() + "-state"; }
  // This assumes the attached document is a WorkspaceDocumentHost, which open_dir with
  // workspace_open_options gives in SetUp.
  vesk_doc::Document& doc() { return app_.document_as<vesk_ui::persist::WorkspaceDocumentHost>()->doc(); }
  void add_connection(const ConnectionProfile& p) {
    ASSERT_TRUE(apply_action(DbAction{add_connection_action(p)}, doc()));
  }

  std::filesystem::path dir_;
  vesk_ui::App app_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
};

TEST_F(DocumentRefresh, DemoModeSeedsEmptyEditorAndIgnoresDocumentConnections) {
  auto app = build_scenario(StartScenario::Default, 1280, env_of({}));
  add_connection(new_profile("Elsewhere", EngineKind::PostgreSQL));
  // The document gains a connection, yet demo mode keeps its three sample connections. It also
  // writes the sample statement into an empty document editor.
  app->update(app_);
  EXPECT_TRUE(app->initialized());
  EXPECT_EQ(read_editor_text(doc()), kSampleStatement);
  EXPECT_EQ(app->editor().text(), kSampleStatement);
  EXPECT_EQ(app->session().connections().size(), 3u);
}

TEST_F(DocumentRefresh, DemoModeKeepsExistingEditorText) {
  ASSERT_TRUE(set_editor_text(doc(), "SELECT 1;"));
  auto app = build_scenario(StartScenario::Default, 1280, env_of({}));
  app->update(app_);
  EXPECT_EQ(read_editor_text(doc()), "SELECT 1;");
  EXPECT_EQ(app->editor().text(), "SELECT 1;");
}

TEST_F(DocumentRefresh, DocumentWorkspaceFollowsRecordsAndConnectsSavedOnceItArrives) {
  auto app = build_scenario(StartScenario::Empty, 1280, env_of({}));
  app->update(app_);
  EXPECT_TRUE(app->session().connections().empty());
  EXPECT_TRUE(read_editor_text(doc()).empty());

  ConnectionProfile sample = sample_profile();
  ConnectionProfile other = new_profile("Other", EngineKind::PostgreSQL);
  add_connection(other);
  // Asks to connect to a profile id the document does not hold yet. Each update checks for it and
  // keeps the request open until it appears.
  app->set_connect_after_save(sample.id);
  app->update(app_);
  ASSERT_EQ(app->session().connections().size(), 1u);
  EXPECT_TRUE(app->connect_after_save());  // not there yet: keeps waiting
  EXPECT_EQ(app->session().pending_requests(), 0u);

  add_connection(sample);
  app->update(app_);
  EXPECT_FALSE(app->connect_after_save());
  // Index 1 because the sample was added after "Other".
  EXPECT_EQ(app->session().active_index(), 1u);
  // needs_frame stays true while the connect request is outstanding. After wait_worker and one
  // more update, nothing is pending.
  EXPECT_TRUE(app->needs_frame(std::chrono::steady_clock::now()));  // the connect is outstanding
  app->session().wait_worker();
  EXPECT_TRUE(app->session().live());
  app->update(app_);
  EXPECT_EQ(app->session().pending_requests(), 0u);
}

TEST(Workspace, ViewSwitchLayoutAndFrames) {
  auto app = build_scenario(StartScenario::Default, 1280, env_of({}));
  auto now = std::chrono::steady_clock::now();
  app->layout_for({0, 0, 1280, 800}, now);
  EXPECT_EQ(app->regions().main.x0, 268);
  EXPECT_FALSE(app->regions().results_grid.is_empty());
  // After layout, with nothing animating or waiting, no frame is needed even 10s later.
  EXPECT_FALSE(app->needs_frame(now + 10s));

  // Switching to Data asks again for the selected table's page.
  ASSERT_TRUE(app->session().selected_table());
  app->switch_view(WorkspaceTab::Data);
  EXPECT_EQ(app->tab(), WorkspaceTab::Data);
  EXPECT_FALSE(app->regions().data_grid.is_empty());
  EXPECT_TRUE(app->regions().editor.is_empty());
  // Switching to Data sends one request for the page of the selected table.
  EXPECT_EQ(app->session().pending_requests(), 1u);
  EXPECT_TRUE(app->needs_frame(now + 10s));
  app->session().wait_worker();

  app->sidebar().flip();
  app->layout_for({0, 0, 1280, 800}, now + 16ms);
  EXPECT_TRUE(app->needs_frame(now + 10s));  // animating
  // 59 more layouts 50ms apart let the hide animation settle, after which the main pane starts at
  // x 0.
  for (int i = 1; i < 60; ++i) app->layout_for({0, 0, 1280, 800}, now + 16ms + i * 50ms);
  EXPECT_EQ(app->regions().main.x0, 0);
  EXPECT_TRUE(app->needs_frame(now + 10s));  // the switch and the reply are not painted yet
  vesk_ui::App platform{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  paint_test::FrameDriver driver(1280, 800);
  // Painting a frame is what clears the need for a frame, once the switch and the reply have been
  // drawn.
  driver.frame(*app, platform);
  EXPECT_FALSE(app->needs_frame(now + 10s));
}

TEST(Workspace, WheelScrollsWholeRowsWithinTheResultAndRoutesTabPresses) {
  // A width of 700 is below the breakpoint, so the narrow layout with its sidebar toggle is
  // tested.
  auto app = build_scenario(StartScenario::Default, 700, env_of({}));
  vesk_ui::App platform{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  paint_test::FrameDriver driver(700, 420);
  driver.frame(*app, platform);
  driver.frame(*app, platform);  // metrics settle on the first paint
  const ResultsGrid& grid = app->query_grid();
  std::size_t rows = app->session().query_result()->rows.size();
  ASSERT_GT(rows, grid.visible_rows()) << "the window is meant to be too short for every row";
  vesk_ui::Point inside = grid.rect().center();

  app->handle_event(vesk_ui::Event::wheel(inside, 0, -1, vesk_ui::WheelUnit::Lines), platform);
  // One wheel line scrolls three rows, limited by the last offset that still fills the grid.
  EXPECT_EQ(grid.row_offset(), std::min<std::size_t>(3, rows - grid.visible_rows()));
  // A scroll of 480 pixels is far more than the result, so it stops at the last full page.
  // Scrolling 5 lines the other way comes back to row 0.
  app->handle_event(vesk_ui::Event::wheel(inside, 0, -48 * 10, vesk_ui::WheelUnit::Pixels), platform);
  EXPECT_EQ(grid.row_offset(), rows - grid.visible_rows());  // never a partial page
  app->handle_event(vesk_ui::Event::wheel(inside, 0, 5, vesk_ui::WheelUnit::Lines), platform);
  EXPECT_EQ(grid.row_offset(), 0u);
  // The result fits horizontally: sideways scrolling changes nothing.
  ASSERT_LE(grid.max_horizontal_offset(), 0.5);
  vesk_ui::Modifiers shift;
  shift.shift = true;
  app->handle_event(vesk_ui::Event::wheel(inside, 0, -3, vesk_ui::WheelUnit::Lines, shift), platform);
  EXPECT_EQ(grid.horizontal_offset(), 0.0);

  // The toggle shows in the narrow layout and the tabs sit right of it.
  ASSERT_FALSE(app->toggle_button_rect().is_empty());
  ASSERT_EQ(app->tab_hits().size(), 3u);
  EXPECT_GT(app->tab_hits()[0].second.x0, app->toggle_button_rect().x1);
  // The third tab hit is Structure; a primary press on its centre switches the tab, and
  // handle_event reports the press as handled.
  vesk_ui::Point structure = app->tab_hits()[2].second.center();
  EXPECT_TRUE(app->handle_event(vesk_ui::Event::pointer_down(structure, vesk_ui::PointerButton::Primary), platform));
  EXPECT_EQ(app->tab(), WorkspaceTab::Structure);
  EXPECT_EQ(app->cursor(inside), vesk_ui::Cursor::Default);
}

}  // namespace
}  // namespace db_client
