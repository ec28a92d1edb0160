// The sidebar and the structure view inside the window, in-process: semantic actions on the
// navigator's ids (with the ids that match nothing), presses routed to the connection list and
// the tree, the wheel over the tree and the structure view, and the navigator's states.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "app/db_client_app.h"
#include "doc/workspace_doc.h"
#include "engines/connect.h"
#include "frame_driver.h"
#include "vesk_ui/app.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using vesk_ui::Event;
using vesk_ui::Point;
using vesk_ui::Rect;
using Kind = vesk_ui::SemanticActionKind;

// The sample connects; servers are refused at once, as unreachable ones are.
Connector sample_or_refused() {
  return [](const ConnectionProfile& p, const std::string& password) -> Expected<std::unique_ptr<EngineConnection>> {
    if (p.is_sample || p.engine == EngineKind::SQLite) return connect(p, password);
    return std::unexpected("could not connect to server " + p.host);
  };
}

class Sidebar : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = std::make_unique<Session>(sample_or_refused());
    session->add_local_connection(sample_profile());
    auto list = session->connections();
    ConnectionProfile server = new_profile("Analytics", EngineKind::PostgreSQL);
    server.host = "db.invalid";
    list.push_back(server);
    session->sync_connections(std::move(list));
    app_ = std::make_unique<DbClientApp>(std::move(session), true);
    sample_ = app_->session().connections()[0].id.to_string();
    server_ = app_->session().connections()[1].id.to_string();
    frame();
  }

  Session& s() { return app_->session(); }
  void frame(Rect bounds = {0, 0, 1280, 800}) { driver_.frame(*app_, platform_, bounds); }
  bool act(std::string_view id, Kind kind = Kind::Click) {
    return app_->perform_semantic_action(id, vesk_ui::SemanticAction{kind, {}}, platform_);
  }
  bool press(Point p) {
    bool used = app_->handle_event(Event::pointer_down(p, vesk_ui::PointerButton::Primary), platform_);
    app_->handle_event(Event::pointer_up(p, vesk_ui::PointerButton::Primary), platform_);
    return used;
  }
  void settle() {
    while (s().pending_requests() > 0) s().wait_worker();
    app_->update(platform_);
  }
  std::optional<TableRef> selected() const { return app_->session().selected_table(); }

  vesk_ui::App platform_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  paint_test::FrameDriver driver_;
  std::unique_ptr<DbClientApp> app_;
  std::string sample_, server_;
};

TEST_F(Sidebar, TableAndSchemaIdsChangeNothingWhenTheCatalogueLacksThem) {
  ASSERT_EQ(selected(), (TableRef{"main", "albums"}));
  struct Case {
    std::string id;
    Kind kind;
    bool handled;
  };
  const std::vector<Case> cases = {
      {std::string("db.table:main\0nope"sv), Kind::Click, false},
      {std::string("db.table:other\0tracks"sv), Kind::Click, false},
      {"db.table:main", Kind::Click, false},  // no NUL: no table named
      {std::string("db.table:main\0tracks"sv), Kind::Increment, false},
      {"db.schema:other", Kind::Click, false},
      {"db.schema:main", Kind::Focus, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(act(c.id, c.kind), c.handled) << c.id;
    EXPECT_EQ(selected(), (TableRef{"main", "albums"})) << c.id;
    EXPECT_TRUE(app_->schema_tree().is_expanded("main")) << c.id;
  }
  EXPECT_TRUE(act(std::string("db.table:main\0tracks"sv), Kind::Focus));
  EXPECT_EQ(selected(), (TableRef{"main", "tracks"}));
  EXPECT_TRUE(act("db.schema:main"));
  EXPECT_FALSE(app_->schema_tree().is_expanded("main"));
  frame();
  EXPECT_EQ(app_->schema_tree().rows().size(), 1u);
}

TEST_F(Sidebar, ConnectionIdsConnectAndRemoveButNeverTheSample) {
  EXPECT_FALSE(act("db.connection.remove:" + sample_));
  EXPECT_FALSE(act("db.connection.remove:" + Uuid::random_v4().to_string()));
  EXPECT_FALSE(act("db.connection:" + Uuid::random_v4().to_string()));
  EXPECT_FALSE(act("db.connection.remove:" + server_, Kind::Focus));
  EXPECT_EQ(s().connections().size(), 2u);

  // Connect through the operation: the server becomes active and its refusal the status.
  EXPECT_TRUE(act("db.connection:" + server_));
  EXPECT_EQ(s().active_index(), 1u);
  settle();
  EXPECT_EQ(s().status().kind, SessionStatus::Kind::Error);
  EXPECT_NE(s().status().text.find("db.invalid"), std::string::npos);
  EXPECT_TRUE(act("db.connection:" + sample_, Kind::Focus));  // the active one again, too
  settle();
  EXPECT_TRUE(s().live());

  EXPECT_TRUE(act("db.connection.remove:" + server_));
  ASSERT_EQ(s().connections().size(), 1u);
  EXPECT_TRUE(s().connections()[0].is_sample);
}

TEST_F(Sidebar, NavigatorStatesFollowTheSession) {
  auto node = [&](const std::string& id) {
    auto root = app_->accessibility();
    const vesk_ui::AccessNode* n = root ? root->find(id) : nullptr;
    return n ? std::optional<vesk_ui::AccessNode>(*n) : std::nullopt;
  };
  auto sample = node("db.connection:" + sample_);
  ASSERT_TRUE(sample);
  EXPECT_TRUE(sample->states.has(vesk_ui::State::Selected));
  EXPECT_FALSE(sample->states.has(vesk_ui::State::Busy));
  EXPECT_TRUE(sample->children.empty());
  EXPECT_EQ(node("db.connection:" + server_)->children.at(0).id, "db.connection.remove:" + server_);

  s().run_sql("SELECT 1");  // a request outstanding: the active connection is busy
  EXPECT_TRUE(node("db.connection:" + sample_)->states.has(vesk_ui::State::Busy));
  settle();
  EXPECT_FALSE(node("db.connection:" + sample_)->states.has(vesk_ui::State::Busy));

  // A relation's item: its kind, its selection and the expansion of its columns.
  std::string tracks("db.table:main\0tracks"sv);
  EXPECT_EQ(node(tracks)->description, "Table");
  EXPECT_EQ(node(std::string("db.table:main\0track_catalog"sv))->description, "View");
  EXPECT_TRUE(node(std::string("db.table:main\0albums"sv))->states.has(vesk_ui::State::Selected));
  EXPECT_TRUE(node("db.schema:main")->states.has(vesk_ui::State::Expanded));

  // Not live any more (the server is active and refused): nothing is selected.
  act("db.connection:" + server_);
  settle();
  frame();
  EXPECT_FALSE(node("db.connection:" + server_)->states.has(vesk_ui::State::Selected));
  EXPECT_FALSE(node("db.schema:main"));  // no catalogue, no schema items
}

TEST_F(Sidebar, PressesReachTheListAndTheTreeOnlyWhileTheSidebarIsInteractive) {
  const auto& hits = app_->connection_hits();
  ASSERT_EQ(hits.rows.size(), 2u);
  // The New connection button opens the form.
  EXPECT_TRUE(press(hits.new_connection.center()));
  EXPECT_TRUE(app_->connection_form_open());
  act("db.modal.cancel");  // the form takes every press while it is open
  EXPECT_FALSE(app_->connection_form_open());

  // A press on the server's row connects it.
  Point server_row = hits.rows[1].second.center();
  EXPECT_TRUE(press(server_row));
  EXPECT_EQ(s().active_index(), 1u);
  settle();
  act("db.connection:" + sample_);
  settle();
  frame();

  // A tree press on a relation's name selects it.
  const SchemaTree& tree = app_->schema_tree();
  std::size_t tracks_row = 0;
  for (std::size_t i = 0; i < tree.rows().size(); ++i)
    if (auto r = relation_ref(s().catalog(), tree.rows()[i]); r && r->table == "tracks") tracks_row = i;
  ASSERT_GT(tracks_row, 0u);
  Rect row = tree.row_rect(tracks_row);
  EXPECT_TRUE(press({row.x0 + 100, row.center().y}));
  EXPECT_EQ(selected(), (TableRef{"main", "tracks"}));

  // Hidden in the wide layout: the same places press nothing of the sidebar.
  app_->sidebar().set_override(SidebarOverride::Hidden);
  app_->sidebar().set_progress(0);
  frame();
  EXPECT_TRUE(app_->connection_hits().rows.empty());
  press(server_row);
  EXPECT_EQ(s().active_index(), 0u);
}

TEST_F(Sidebar, NarrowSelectionPutsTheSidebarAway) {
  frame({0, 0, 700, 800});
  app_->sidebar().set_override(SidebarOverride::Shown);
  app_->sidebar().set_progress(1);
  frame({0, 0, 700, 800});
  ASSERT_TRUE(app_->sidebar().interactive());
  const SchemaTree& tree = app_->schema_tree();
  Rect row = tree.row_rect(2);  // a relation under "main"
  ASSERT_FALSE(row.is_empty());
  // The chevron zone toggles and leaves the sidebar out.
  press({row.x0 + 20, row.center().y});
  EXPECT_EQ(app_->sidebar().override_choice(), SidebarOverride::Shown);
  frame({0, 0, 700, 800});
  // Choosing a relation hides it; so does choosing through its id.
  press({row.x0 + 120, row.center().y});
  EXPECT_EQ(app_->sidebar().override_choice(), SidebarOverride::Hidden);
  app_->sidebar().set_override(SidebarOverride::Shown);
  EXPECT_TRUE(act(std::string("db.table:main\0tracks"sv)));
  EXPECT_EQ(app_->sidebar().override_choice(), SidebarOverride::Hidden);
}

TEST_F(Sidebar, ManyConnectionsScrollAndKeepTheButtonAndTreeInTheWindow) {
  auto list = s().connections();
  for (int j = 0; j < 30; ++j) {
    ConnectionProfile p = new_profile("Server " + std::to_string(j), EngineKind::PostgreSQL);
    p.host = "db.invalid";
    list.push_back(p);
  }
  s().sync_connections(std::move(list));
  frame();
  auto root = app_->accessibility();
  ASSERT_TRUE(root);
  const vesk_ui::AccessNode* button = root->find("db.new-connection");
  const vesk_ui::AccessNode* tree = root->find("db.schema-tree");
  ASSERT_TRUE(button && tree);
  EXPECT_LT(button->bounds.y1, tree->bounds.y0);
  EXPECT_GE(800 - tree->bounds.y0, kTreeReserve);
  const auto& hits = app_->connection_hits();
  ASSERT_LT(hits.rows.size(), s().connections().size());
  EXPECT_EQ(hits.rows.front().first, 0u);

  // The wheel over the rows moves the window, clamped at the end; the tree is left where it is.
  Point over_rows = hits.rows.front().second.center();
  EXPECT_TRUE(app_->handle_event(Event::wheel(over_rows, 0, -3, vesk_ui::WheelUnit::Lines), platform_));
  frame();
  EXPECT_EQ(app_->connection_hits().rows.front().first, 3u);
  EXPECT_TRUE(app_->handle_event(Event::wheel(over_rows, 0, -100, vesk_ui::WheelUnit::Lines), platform_));
  frame();
  EXPECT_EQ(app_->connection_hits().rows.back().first, s().connections().size() - 1);
  // A press lands on the row painted there.
  std::string last = s().connections().back().id.to_string();
  root = app_->accessibility();
  EXPECT_EQ(root->find("db.connection:" + last)->bounds, app_->connection_hits().rows.back().second);

  // Keyboard focus on a row out of view brings it in.
  ASSERT_TRUE(app_->handle_event(*vesk_ui::parse_key_chord("tab"), platform_));
  ASSERT_EQ(app_->focused_id(), "db.connection:" + sample_);
  frame();
  EXPECT_EQ(app_->connection_hits().rows.front().first, 0u);
  EXPECT_EQ(app_->accessibility()->find("db.connection:" + sample_)->bounds, app_->connection_hits().rows.front().second);
}

TEST_F(Sidebar, WheelScrollsTheTreeAndTheStructureViewWithinTheirContent) {
  // A short window: the sample's tree (one schema, seven relations) overflows, under one row of
  // the connection list, which scrolls too.
  Rect small{0, 0, 1280, 260};
  frame(small);
  const SchemaTree& tree = app_->schema_tree();
  ASSERT_LT(tree.visible_rows(), tree.rows().size());
  Point over_tree = tree.rect().center();
  EXPECT_TRUE(app_->handle_event(Event::wheel(over_tree, 0, -10, vesk_ui::WheelUnit::Lines), platform_));
  frame(small);
  EXPECT_EQ(tree.scroll_offset(), tree.rows().size() - tree.visible_rows());
  // Pixel deltas count one line per 24 px.
  EXPECT_TRUE(app_->handle_event(Event::wheel(over_tree, 0, 24, vesk_ui::WheelUnit::Pixels), platform_));
  EXPECT_EQ(tree.scroll_offset(), tree.rows().size() - tree.visible_rows() - 3);

  // The structure view of tracks is taller than 260 px: it scrolls, clamped at its end.
  act(std::string("db.table:main\0tracks"sv));
  app_->switch_view(WorkspaceTab::Structure);
  frame(small);
  const StructureView& view = app_->structure_view();
  ASSERT_GT(view.max_offset(), 0);
  Point over_view = view.rect().center();
  EXPECT_TRUE(app_->handle_event(Event::wheel(over_view, 0, -100, vesk_ui::WheelUnit::Lines), platform_));
  EXPECT_EQ(view.scroll_offset(), view.max_offset());
  EXPECT_TRUE(app_->handle_event(Event::wheel(over_view, 0, 1, vesk_ui::WheelUnit::Lines), platform_));
  EXPECT_EQ(view.scroll_offset(), view.max_offset() - 3 * view.metrics().row);
  // Another relation starts at its top.
  act(std::string("db.table:main\0albums"sv));
  frame(small);
  EXPECT_EQ(view.scroll_offset(), 0);
}

}  // namespace
}  // namespace db_client
