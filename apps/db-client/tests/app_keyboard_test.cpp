// The workspace with the keyboard alone and what it publishes to assistive technology: the
// accessibility tree of each view against its table of nodes, the Tab order and the arrows,
// Enter and Space on the focused control, and one whole journey with no pointer at all.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <sstream>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "app/semantic_ids.h"
#include "frame_driver.h"
#include "headless_fixture.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {
namespace {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::Rect;
using vesk_ui::Role;
using vesk_ui::State;
using K = vesk_ui::SemanticActionKind;

// Answers nullopt for every name, so the scenario is built as if no environment variable were set.
EnvLookup no_env() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

// Drives DbClientApp inside this process, unlike the Headless runs. Events and semantic actions go
// straight to the app, and each frame paints through the FrameDriver's surface.
class Keyboard : public ::testing::Test {
 protected:
  // Replaces any app built earlier, so one test can start several scenarios in turn.
  void start(StartScenario scenario = StartScenario::Default) { app_ = build_scenario(scenario, 1280, no_env()); }
  void frame(Rect bounds = {0, 0, 1280, 800}) { driver_.frame(*app_, platform_, bounds); }
  // Waits for the worker and paints, then does both again, so work started by the first frame also
  // finishes and reaches the tree.
  void settle() {
    app_->session().wait_worker();
    frame();
    app_->session().wait_worker();
    frame();
  }
  // Returns whether the app handled the chord; the tests assert it to catch keys that fall
  // through.
  bool send(std::string_view chord) { return app_->handle_event(*vesk_ui::parse_key_chord(chord), platform_); }
  // Clicks by default; SetValue passes its text in value.
  bool act(std::string_view id, K kind = K::Click, std::string value = {}) {
    return app_->perform_semantic_action(id, {kind, std::move(value)}, platform_);
  }

  std::unique_ptr<DbClientApp> app_;
  vesk_ui::App platform_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  paint_test::FrameDriver driver_;
};

// One row of the table: a node by id (or the root, for an empty id) and what it must carry.
struct Row {
  // Empty addresses the root node itself.
  std::string id;
  Role role;
  std::string label;                       // "*": any
  std::optional<std::string> description;  // "*": present, any text
  std::optional<std::string> value;        // "*": present, any text
  std::vector<State> on;
  std::vector<State> off;
};

// A missing node stops the whole check through ASSERT, and "*" skips the label test. An unset
// description or value is not examined, "*" requires it to be present, and any other text must
// match exactly. Every state in on must be set and every state in off clear.
void check(const AccessNode& root, const std::vector<Row>& rows, std::string_view view) {
  for (const Row& r : rows) {
    const AccessNode* n = r.id.empty() ? &root : root.find(r.id);
    std::string where = std::string(view) + " " + (r.id.empty() ? "root" : r.id);
    ASSERT_NE(n, nullptr) << where;
    EXPECT_EQ(n->role, r.role) << where;
    if (r.label != "*") {
      EXPECT_EQ(n->label, r.label) << where;
    }
    if (r.description && *r.description != "*") {
      EXPECT_EQ(n->description, r.description) << where;
    }
    if (r.description) {
      EXPECT_TRUE(n->description) << where;
    }
    if (r.value && *r.value != "*") {
      EXPECT_EQ(n->value, r.value) << where;
    }
    if (r.value) {
      EXPECT_TRUE(n->value) << where;
    }
    for (State s : r.on) EXPECT_TRUE(n->states.has(s)) << where << " state " << static_cast<int>(s);
    for (State s : r.off) EXPECT_FALSE(n->states.has(s)) << where << " state " << static_cast<int>(s);
  }
}

// Builds the default scenario and checks each view in turn. It covers the sample's query view,
// focus, the divider's manual and menu states, the data and structure tabs, the new-connection
// form and the empty workspace.
TEST_F(Keyboard, AccessibilityTreeOfEachViewFollowsTheTable) {
  start();
  settle();
  ASSERT_TRUE(app_->session().live());
  // The sample scenario's first connection is the live one, and its generated id forms the node
  // id.
  const auto& sample = app_->session().connections().front();
  std::string conn = "db.connection:" + sample.id.to_string();
  const std::string albums = ids::table("main", "albums");
  auto tree = app_->accessibility();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->id, "");
  // The sample's connection is selected and idle, albums is the selected relation and the query
  // tab is selected. Run is enabled, and neither the editor nor the divider has focus yet.
  std::vector<Row> demo{
      {"", Role::Window, "Database Client", "Collaborative database connections and SQL workspace", {}, {}, {}},
      {"db.sidebar", Role::Group, "Database navigator", {}, {}, {}, {}},
      {"db.connections", Role::List, "Connections", {}, {}, {}, {}},
      {conn, Role::Button, sample.name, "*", {}, {State::Selected}, {State::Busy}},
      {"db.new-connection", Role::Button, "New connection", "Shortcut: Control N", {}, {}, {}},
      {"db.schema-tree", Role::Tree, "Schema", {}, {}, {}, {}},
      {"db.schema:main", Role::TreeItem, "main", {}, {}, {State::Expanded}, {}},
      {albums, Role::TreeItem, "albums", "Table", {}, {State::Selected}, {}},
      {ids::table("main", "track_catalog"), Role::TreeItem, "track_catalog", "View", {}, {}, {State::Selected}},
      {"db.workspace", Role::Group, "Database workspace", {}, {}, {}, {}},
      {"db.tabs", Role::TabList, "Workspace views", {}, {}, {}, {}},
      {"db.tab:query", Role::Tab, "Query", {}, {}, {State::Selected}, {}},
      {"db.tab:data", Role::Tab, "Data", {}, {}, {}, {State::Selected}},
      {"db.tab:structure", Role::Tab, "Structure", {}, {}, {}, {State::Selected}},
      {"db.tab-panel", Role::TabPanel, "Query", {}, {}, {}, {}},
      {"db.query-toolbar", Role::Toolbar, "Query tools", {}, {}, {}, {}},
      {"db.query.run", Role::Button, "Run query", "Shortcut: Control Enter", {}, {}, {State::Disabled}},
      {"db.query.snippets", Role::Button, "SQL snippets", {}, {}, {}, {}},
      {"db.editor.sql", Role::MultilineTextField, "SQL query", {}, std::string(kSampleStatement), {}, {State::Focused}},
      {"db.query-results", Role::Table, "Query results", {}, "*", {}, {}},
      {"db.status", Role::Status, "*", {}, {}, {}, {}},
      {"db.query-divider", Role::Adjustable, "Query editor height",
       "Arrow keys resize. Home resets automatic height. Enter opens resize actions.", "*", {}, {State::Focused}},
  };
  check(*tree, demo, "demo");
  EXPECT_FALSE(tree->find("db.connection.remove:" + sample.id.to_string())) << "the sample has no remove child";
  EXPECT_FALSE(tree->find("db.sidebar.toggle")) << "wide: no toggle";
  // The results value starts with the sample's 8 rows and ends with the elapsed time in ms.
  const std::string results = *tree->find("db.query-results")->value;
  EXPECT_TRUE(results.starts_with("8 rows · ") && results.ends_with(" ms")) << results;
  // The divider's value reads "Automatic, N pixels". No ".0 " means a whole height is printed
  // without a decimal part.
  const std::string height = *tree->find("db.query-divider")->value;
  EXPECT_TRUE(height.starts_with("Automatic, ") && height.ends_with(" pixels") && height.find(".0 ") == std::string::npos)
      << height;

  // Focus is a state of whichever control has it.
  act("db.editor.sql", K::Focus);
  frame();
  check(*app_->accessibility(), {{"db.editor.sql", Role::MultilineTextField, "SQL query", {}, "*", {State::Focused}, {}}},
        "editor focused");
  // One Increment takes the divider out of automatic height, so its value now starts "Manual, ".
  act("db.query-divider", K::Increment);
  frame();
  check(*app_->accessibility(),
        {{"db.query-divider", Role::Adjustable, "Query editor height", "*", "*", {}, {}}}, "manual");
  EXPECT_TRUE(app_->accessibility()->find("db.query-divider")->value->starts_with("Manual, "));
  // ContextMenu opens the three resize items. Resetting restores automatic height before the tabs
  // are visited.
  act("db.query-divider", K::ContextMenu);
  frame();
  check(*app_->accessibility(), {{"db.increase-query-height", Role::MenuItem, "Increase query height", {}, {}, {}, {}},
                                 {"db.decrease-query-height", Role::MenuItem, "Decrease query height", {}, {}, {}, {}},
                                 {"db.reset-query-height", Role::MenuItem, "Reset automatic query height", {}, {}, {}, {}}},
        "resize menu");
  ASSERT_TRUE(act("db.reset-query-height"));
  frame();

  // The data tab loads its rows through the worker, so it needs settle rather than a single frame.
  ASSERT_TRUE(act("db.tab:data"));
  settle();
  check(*app_->accessibility(), {{"db.tab:data", Role::Tab, "Data", {}, {}, {State::Selected}, {}},
                                 {"db.tab-panel", Role::TabPanel, "Data", {}, {}, {}, {}},
                                 {"db.data-rows", Role::Table, "Table rows", {}, "8 rows", {}, {}},
                                 {"db.status", Role::Status, "*", {}, {}, {}, {}}},
        "data");
  EXPECT_FALSE(app_->accessibility()->find("db.query.run")) << "the toolbar is the query view's";

  ASSERT_TRUE(act("db.tab:structure"));
  frame();
  check(*app_->accessibility(), {{"db.tab-panel", Role::TabPanel, "Structure", {}, {}, {}, {}},
                                 {"db.structure.columns", Role::Table, "Columns", {}, "*", {}, {}}},
        "structure");

  // Control N opens the form, whose dialog becomes the root. PostgreSQL is preselected, and the
  // name field, not Save, has focus.
  send("ctrl+n");
  frame();
  auto form = app_->accessibility();
  check(*form, {{"", Role::Dialog, "New database connection", "*", {}, {State::Modal}, {}},
                {"db.modal.engine:postgres", Role::ListItem, "PostgreSQL", {}, {}, {State::Selected}, {}},
                {"db.modal.field:name", Role::TextField, "*", {}, "*", {State::Focused}, {}},
                {"db.modal.save", Role::Button, "Save connection", {}, {}, {}, {State::Focused}}},
        "form");
  EXPECT_FALSE(form->find("db.sidebar")) << "the form's tree is the whole tree";

  // Starting again with the Empty scenario drops the previous app. The empty state then offers
  // exactly one control binding.
  start(StartScenario::Empty);
  frame();
  auto empty = app_->accessibility();
  check(*empty, {{"", Role::Group, "No connection yet", "*", {}, {}, {}},
                 {"db.new-connection", Role::Button, "New connection", {}, {}, {}, {}}},
        "empty");
  EXPECT_FALSE(empty->find("db.sidebar")) << "no node of the workspace's own";
  EXPECT_FALSE(empty->find("db.status"));
  auto bindings = app_->control_action_bindings();
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].id, "db.new-connection");
}

TEST_F(Keyboard, RunIsDisabledUntilAConnectionIsLiveAndUnknownTablesChangeNothing) {
  start(StartScenario::Empty);
  frame();
  send("ctrl+n");
  ASSERT_TRUE(act("db.modal.engine:postgres"));
  ASSERT_TRUE(act("db.modal.field:host", K::SetValue, "127.0.0.1"));
  ASSERT_TRUE(act("db.modal.field:port", K::SetValue, "1"));
  frame();
  // Every node with an id is offered as a control, from the tree as it stands.
  std::size_t with_ids = 0;
  // Counts every node with a non-empty id, recursing through all children.
  std::function<void(const AccessNode&)> count = [&](const AccessNode& n) {
    with_ids += n.id.empty() ? 0 : 1;
    for (const auto& c : n.children) count(c);
  };
  count(*app_->accessibility());
  EXPECT_EQ(app_->control_action_bindings().size(), with_ids);

  start();
  // Before the first reply nothing is live: Run is disabled.
  frame();
  // If the first reply already arrived by this frame, the disabled check has nothing to test and
  // is skipped rather than failed.
  if (!app_->session().live()) {
    const AccessNode* run = app_->accessibility()->find("db.query.run");
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->states.has(State::Disabled));
  }
  settle();
  EXPECT_FALSE(app_->accessibility()->find("db.query.run")->states.has(State::Disabled));
  auto selected = app_->session().selected_table();
  // The four ids are an unknown table, an unknown schema, an id without the table part and one
  // with nothing after the prefix. Each act returns false and the selection stays as it was.
  for (const std::string& id : {ids::table("main", "nope"), ids::table("nope", "albums"), std::string("db.table:main"),
                                std::string("db.table:")}) {
    EXPECT_FALSE(act(id)) << id;
    EXPECT_EQ(app_->session().selected_table(), selected);
  }
}

// Presses Tab at most ten times, stopping on the results grid. The first seven stops must follow
// the sidebar, tab, toolbar and editor order.
TEST_F(Keyboard, TabWalksTheStopsAndArrowsMoveInsideThem) {
  start();
  settle();
  const std::string conn = "db.connection:" + app_->session().connections().front().id.to_string();
  std::vector<std::string> walked;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(send("tab"));
    walked.push_back(app_->focused_id());
    if (walked.back() == "db.query-results") break;
  }
  std::vector<std::string> expected{conn,           "db.new-connection", ids::table("main", "albums"), "db.tab:query",
                                    "db.query.run", "db.query.snippets",  "db.editor.sql"};
  ASSERT_GE(walked.size(), expected.size());
  EXPECT_EQ(std::vector(walked.begin(), walked.begin() + 7), expected);
  // Tab in the editor indents; Shift+Tab and Control+Tab leave it; Escape then Tab leaves too.
  std::string before = app_->editor().text();
  // Inside the editor, Tab inserts indentation instead of moving focus, so the text changes and
  // focus stays.
  ASSERT_TRUE(send("tab"));
  EXPECT_EQ(app_->focused_id(), "db.editor.sql");
  EXPECT_NE(app_->editor().text(), before);
  ASSERT_TRUE(send("ctrl+tab"));
  EXPECT_EQ(app_->focused_id(), "db.query-divider");
  ASSERT_TRUE(send("shift+tab"));
  EXPECT_EQ(app_->focused_id(), "db.editor.sql");
  ASSERT_TRUE(send("escape"));
  ASSERT_TRUE(send("tab"));
  EXPECT_EQ(app_->focused_id(), "db.query-divider");
  ASSERT_TRUE(send("tab"));
  EXPECT_EQ(app_->focused_id(), "db.query-results");
  // From the results, the next Tab wraps back to the first stop, the connection.
  ASSERT_TRUE(send("tab"));
  EXPECT_EQ(app_->focused_id(), conn) << "round to the start";
  frame();
  EXPECT_TRUE(app_->accessibility()->find(conn)->states.has(State::Focused));

  // The tree: Home, Down to a relation, Right shows its columns, Left hides them, Left again
  // goes up to the schema, Left closes it, Right opens it.
  ASSERT_TRUE(send("tab"));
  // Two Tabs from the connection reach the tree. Home moves to the schema row and two Downs land
  // on albums.
  ASSERT_TRUE(send("tab"));
  ASSERT_TRUE(send("home"));
  EXPECT_EQ(app_->focused_id(), "db.schema:main");
  ASSERT_TRUE(send("down"));
  ASSERT_TRUE(send("down"));
  const std::string albums = ids::table("main", "albums");
  EXPECT_EQ(app_->focused_id(), albums);
  ASSERT_TRUE(send("right"));
  EXPECT_TRUE(app_->schema_tree().expansion().table_expanded("main", "albums"));
  ASSERT_TRUE(send("left"));
  EXPECT_FALSE(app_->schema_tree().expansion().table_expanded("main", "albums"));
  ASSERT_TRUE(send("left"));
  EXPECT_EQ(app_->focused_id(), "db.schema:main");
  ASSERT_TRUE(send("left"));
  EXPECT_FALSE(app_->schema_tree().is_expanded("main"));
  ASSERT_TRUE(send("right"));
  EXPECT_TRUE(app_->schema_tree().is_expanded("main"));
  // End goes to the tree's last relation, tracks, and Enter selects it through the worker.
  ASSERT_TRUE(send("end"));
  ASSERT_TRUE(send("enter"));
  settle();
  ASSERT_TRUE(app_->session().selected_table());
  EXPECT_EQ(app_->session().selected_table()->table, "tracks");

  // The tabs: Right then Space switches the view.
  ASSERT_TRUE(send("tab"));
  // The next Tab leaves the tree for the view tabs. Right moves along them and Space activates the
  // focused one, switching to Data.
  ASSERT_TRUE(send("right"));
  ASSERT_TRUE(send("space"));
  EXPECT_EQ(app_->tab(), WorkspaceTab::Data);

  // A press hides the ring until the next Tab.
  frame();
  EXPECT_TRUE(app_->focus_visible());
  // A pointer press hides the focus ring and, landing at (700, 600), clears focus altogether.
  app_->handle_event(Event::pointer_down({700, 600}, vesk_ui::PointerButton::Primary), platform_);
  EXPECT_FALSE(app_->focus_visible());
  EXPECT_EQ(app_->focused_id(), "");
}

// At 700 pixels the sidebar is a toggled overlay. layout_for lays the app out again without
// painting, so focus order follows the narrow layout.
TEST_F(Keyboard, OpenSidebarOfANarrowWindowHoldsTheTabOrderUntilEscape) {
  start();
  settle();
  auto narrow = [&] { app_->layout_for({0, 0, 700, 800}, std::chrono::steady_clock::now()); };
  narrow();
  ASSERT_TRUE(send("tab"));
  ASSERT_EQ(app_->focused_id(), "db.sidebar.toggle");
  ASSERT_TRUE(send("enter"));
  narrow();
  std::vector<std::string> walked;
  // Eight Tabs while the sidebar is open must stay among the sidebar's own controls, New
  // connection among them.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(send("tab"));
    walked.push_back(app_->focused_id());
  }
  for (const std::string& id : walked)
    EXPECT_TRUE(id == "db.sidebar.toggle" || id == "db.new-connection" || id.starts_with("db.connection:") ||
                id.starts_with("db.table:") || id.starts_with("db.schema:"))
        << "focus went behind the open sidebar: " << id;
  EXPECT_NE(std::find(walked.begin(), walked.end(), "db.new-connection"), walked.end());
  // Escape puts the sidebar away and the views are reachable again.
  ASSERT_TRUE(send("escape"));
  // After Escape closes the sidebar, four Tabs are enough to reach a view tab.
  narrow();
  bool reached_tabs = false;
  for (int i = 0; i < 4 && !reached_tabs; ++i) {
    ASSERT_TRUE(send("tab"));
    reached_tabs = app_->focused_id().starts_with("db.tab:");
  }
  EXPECT_TRUE(reached_tabs);
}

// At each width, two Tabs focus a control, and its ring must show around its bounds. A click near
// the bottom-right corner must then hide the ring.
TEST_F(Keyboard, FocusedControlsAreRingedInWideAndNarrowWindows) {
  start();
  settle();
  for (double width : {1280.0, 700.0}) {
    const Rect window{0, 0, width, 800};
    frame(window);
    for (std::string_view chord : {"tab", "tab"}) send(chord);
    frame(window);
    std::string id = app_->focused_id();
    ASSERT_FALSE(id.empty());
    auto tree = app_->accessibility();
    const AccessNode* node = tree->find(id);
    ASSERT_TRUE(node) << id;
    // The ring's colour appears around the node, and not before the keyboard moved focus.
    auto ring_pixels = [&] {
      int n = 0;
      vesk_ui::Color ring = driver_.surface.theme.colors.focus_ring;
      Rect r = node->bounds.inset(-4);
      // Counts pixels within 7 of the ring colour in the node's bounds grown by 4 on every side,
      // clipped to the window. More than 40 of them mark a drawn ring.
      for (int y = std::max(0, int(r.y0)); y < std::min(800, int(r.y1)); ++y)
        for (int x = std::max(0, int(r.x0)); x < std::min(int(width), int(r.x1)); ++x)
          if (paint_test::near(driver_.surface.at(x, y), ring, 7)) ++n;
      return n;
    };
    EXPECT_GT(ring_pixels(), 40) << width << " " << id;
    // A move, then a press and release at (width − 5, 795), make a full click. Afterwards the ring
    // is no longer shown.
    app_->handle_event(Event::pointer_move({-1, -1}), platform_);
    app_->handle_event(Event::pointer_down({width - 5, 795}, vesk_ui::PointerButton::Primary), platform_);
    app_->handle_event(Event::pointer_up({width - 5, 795}, vesk_ui::PointerButton::Primary), platform_);
    frame(window);
    EXPECT_FALSE(app_->focus_visible());
  }
}

}  // namespace
}  // namespace db_client

namespace headless {
namespace {

// Reads the script before running it and fails on any line whose first word is not key, text,
// idle, access, screenshot or quit.
TEST_F(Headless, KeyboardAloneWalksTheWholeJourney) {
  // The script itself uses no pointer and no action id: keys, text, waits and dumps only.
  std::istringstream lines(read_text(kScripts / "keyboard_journey.script"));
  for (std::string line; std::getline(lines, line);) {
    // A line with no space is taken whole as its word. Empty lines and lines starting with '#' are
    // skipped.
    std::string word = line.substr(0, line.find(' '));
    if (word.empty() || word[0] == '#') continue;
    EXPECT_TRUE(word == "key" || word == "text" || word == "idle" || word == "access" || word == "screenshot" ||
                word == "quit")
        << line;
  }
  std::string db = (dir_ / "notes.db").string();
  ASSERT_EQ(run("keyboard_journey.script", {}, {}, {{"DB_PATH", db}}), 0);
  // Walks the dump depth first and keeps the last focused node with a string id. It returns an
  // empty string when no such node is focused.
  auto focused = [&](const std::string& file) {
    std::string id;
    std::function<void(const json&)> walk = [&](const json& n) {
      if (has_state(n, "focused") && n["id"].is_string()) id = n["id"];
      for (const json& c : n["children"]) walk(c);
    };
    walk(access(file));
    return id;
  };
  EXPECT_EQ(focused("form_engines.json"), "db.modal.engine:postgres");
  EXPECT_EQ(focused("form_save.json"), "db.modal.save");
  EXPECT_NE(access("saved.json").dump().find("Keyboard notes"), std::string::npos);
  EXPECT_TRUE(fs::exists(db)) << "the form's SQLite connection was made";
  json connected = access("connected.json");
  // Whatever node holds focus after reconnecting must also be selected.
  EXPECT_TRUE(has_state(*find_id(connected, focused("connected.json")), "selected")) << "the sample is live again";
  // A relation's id joins schema and table with a NUL character.
  std::string albums = std::string("db.table:main") + '\0' + "albums";
  EXPECT_TRUE(has_state(*find_id(access("tree_open.json"), albums), "expanded"));
  EXPECT_TRUE(has_state(*find_id(access("selected.json"), albums), "selected"));
  EXPECT_TRUE(find_id(access("data.json"), "db.data-rows"));
  EXPECT_TRUE(find_id(access("structure.json"), "db.structure.columns"));
  EXPECT_TRUE(find_id(access("snippets.json"), "db.snippets-menu"));
  EXPECT_EQ(focused("snippet_chosen.json"), "db.editor.sql");
  EXPECT_EQ(focused("pending.json"), "db.confirm.cancel");
  EXPECT_EQ(focused("confirm_run.json"), "db.confirm.run");
  EXPECT_NE((*find_id(access("confirmed.json"), "db.query-results"))["value"].get<std::string>().find("rows affected"),
            std::string::npos);
  EXPECT_TRUE((*find_id(access("divider.json"), "db.query-divider"))["value"].get<std::string>().starts_with("Manual, "));
  EXPECT_TRUE(find_id(access("resize_menu.json"), "db.increase-query-height"));
  EXPECT_EQ(focused("sorted.json"), "db.query-results.column:0");
  EXPECT_EQ((*find_id(access("sorted.json"), "db.query-results.column:0"))["value"], "ascending");
  // The NUL inside a relation's id is written as an escape, not cut short.
  EXPECT_NE(read_text(dir_ / "selected.json").find("db.table:main\\u0000albums"), std::string::npos);
  // The ring is painted: the confirmation's Run has the focus colour just outside it.
  json run = *find_id(access("confirm_run.json"), "db.confirm.run");
  Png shot = png("confirm_run.png");
  double x0 = run["bounds"][0], y0 = run["bounds"][1], x1 = run["bounds"][2];
  // Counts pixels within 10 of the focus ring's colour in a band above Run. The band runs from 4
  // pixels above and left of its top-left corner to 1 pixel below its top edge and 4 pixels past
  // its right edge. More than 20 such pixels mean the ring was painted there.
  EXPECT_GT(shot.count(x0 - 4, y0 - 4, x1 + 4, y0 + 1, theme_.colors.focus_ring, 10), 20);
}

}  // namespace
}  // namespace headless
