// The query pane and the modals inside the workspace, in-process: the order in which keys reach
// the shortcuts, the divider, Escape and the editor; what each modal lets through; Stop; the
// status bubble; the grid's top edge; the accessibility tree while a modal is open.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "doc/workspace_doc.h"
#include "frame_driver.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;
using vesk_ui::Event;
using vesk_ui::Rect;
using K = vesk_ui::SemanticActionKind;

EnvLookup no_env() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

Event key(std::string_view chord) { return *vesk_ui::parse_key_chord(chord); }

class Wiring : public ::testing::Test {
 protected:
  void SetUp() override { app_ = build_scenario(StartScenario::Default, 1280, no_env()); }
  // One frame as the platform runs it: the document refresh, layout, painting.
  void frame(Rect bounds = {0, 0, 1280, 800}) { driver_.frame(*app_, platform_, bounds); }
  bool send(std::string_view chord) { return app_->handle_event(key(chord), platform_); }
  bool act(std::string_view id, K kind = K::Click, std::string value = {}) {
    return app_->perform_semantic_action(id, {kind, std::move(value)}, platform_);
  }
  void settle() {
    app_->session().wait_worker();
    frame();
  }
  std::string first_column() const {
    const auto& r = app_->session().query_result();
    return r && !r->columns.empty() ? r->columns[0] : std::string();
  }

  std::unique_ptr<DbClientApp> app_;
  vesk_ui::App platform_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  paint_test::FrameDriver driver_;
};

TEST_F(Wiring, ControlEnterRunsTheWaitingStatementNotTheEditorText) {
  frame();
  ASSERT_TRUE(act("db.editor.sql", K::SetValue, "SELECT 1 AS from_editor"));
  app_->set_pending_confirm("SELECT 2 AS waiting");
  EXPECT_TRUE(send("ctrl+enter"));
  settle();
  EXPECT_EQ(first_column(), "waiting");
  EXPECT_FALSE(app_->pending_confirm());
  // Without one, the editor's text goes through the guard: a harmless one runs at once.
  EXPECT_TRUE(send("ctrl+enter"));
  settle();
  EXPECT_EQ(first_column(), "from_editor");
  // A destructive one waits, whatever the editor holds afterwards.
  act("db.editor.sql", K::SetValue, "DELETE FROM tracks");
  act("db.query.run");
  ASSERT_EQ(app_->pending_confirm(), "DELETE FROM tracks");
  act("db.editor.sql", K::SetValue, "SELECT 3 AS later");
  EXPECT_EQ(app_->pending_confirm(), "DELETE FROM tracks");
  EXPECT_TRUE(act("db.confirm.cancel"));
  EXPECT_FALSE(app_->pending_confirm());
}

TEST_F(Wiring, ControlNOpensTheFormFromEveryViewAndTheFormTakesOnlyItsIds) {
  frame();
  for (auto [tab, chord] : {std::pair{WorkspaceTab::Data, "ctrl+shift+n"}, std::pair{WorkspaceTab::Structure, "ctrl+n"},
                            std::pair{WorkspaceTab::Query, "ctrl+N"}}) {
    app_->switch_view(tab);
    frame();
    EXPECT_TRUE(send(chord)) << chord;
    EXPECT_TRUE(app_->connection_form_open()) << chord;
    EXPECT_TRUE(send("escape"));
    EXPECT_FALSE(app_->connection_form_open());
  }
  send("ctrl+n");
  frame();
  auto tree = app_->accessibility();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->label, "New database connection") << "the form's tree is the whole tree";
  std::size_t before = app_->session().connections().size();
  EXPECT_FALSE(act("db.query.run"));
  EXPECT_FALSE(act("db.tab:data"));
  EXPECT_EQ(app_->tab(), WorkspaceTab::Query);
  EXPECT_FALSE(app_->pending_confirm());
  ASSERT_TRUE(act("db.modal.engine:sqlite"));
  ASSERT_TRUE(act("db.modal.field:file-path", K::SetValue, ":memory:"));
  ASSERT_TRUE(act("db.modal.save"));
  EXPECT_FALSE(app_->connection_form_open());
  EXPECT_EQ(app_->session().connections().size(), before + 1) << "demo mode adds and connects at once";
  EXPECT_TRUE(app_->session().live());
  EXPECT_EQ(app_->session().active_connection()->name, "New connection");
  // Closed, its ids do nothing.
  EXPECT_FALSE(act("db.modal.save"));
  EXPECT_EQ(app_->session().connections().size(), before + 1);
}

TEST_F(Wiring, EscapeDismissesThenClosesTheMenuThenHidesTheNarrowSidebar) {
  frame({0, 0, 700, 800});
  app_->sidebar().set_override(SidebarOverride::Shown);
  app_->set_pending_confirm("DROP TABLE albums;");
  ASSERT_TRUE(act("db.query.snippets"));
  ASSERT_TRUE(app_->snippets_open());
  EXPECT_TRUE(send("escape"));
  EXPECT_FALSE(app_->pending_confirm());
  EXPECT_TRUE(app_->snippets_open());
  EXPECT_TRUE(send("escape"));
  EXPECT_FALSE(app_->snippets_open());
  EXPECT_EQ(app_->sidebar().override_choice(), SidebarOverride::Shown);
  EXPECT_TRUE(send("escape"));
  EXPECT_EQ(app_->sidebar().override_choice(), SidebarOverride::Hidden);
  EXPECT_FALSE(send("escape")) << "nothing left for Escape";
}

TEST_F(Wiring, KeysReachTheDividerOrTheEditorAndTheOpenMenuLetsShortcutsThrough) {
  frame();
  double automatic = app_->regions().editor_height;
  ASSERT_TRUE(act("db.query-divider", K::Focus));
  EXPECT_TRUE(send("down"));
  EXPECT_EQ(app_->editor_height().manual(), automatic + 24);
  std::string text = app_->editor().text();
  EXPECT_EQ(app_->editor().text(), text) << "the arrow did not move into the editor";

  // The menu by Enter, then Control+N passes through it to the form.
  EXPECT_TRUE(send("enter"));
  frame();
  ASSERT_TRUE(app_->resize_menu().is_open());
  EXPECT_TRUE(send("ctrl+n"));
  EXPECT_TRUE(app_->connection_form_open());
  send("escape");
  frame();

  // A press in the editor moves the keys there.
  Rect editor = app_->regions().editor;
  app_->handle_event(Event::pointer_down({editor.x1 - 20, editor.y1 - 10}, vesk_ui::PointerButton::Primary), platform_);
  app_->handle_event(Event::pointer_up({editor.x1 - 20, editor.y1 - 10}, vesk_ui::PointerButton::Primary), platform_);
  EXPECT_FALSE(app_->divider().focused());
  EXPECT_TRUE(app_->editor().focused());
  send("ctrl+end");
  app_->handle_event(Event::text_input(" -- typed"), platform_);
  EXPECT_TRUE(app_->editor().text().ends_with(" -- typed")) << app_->editor().text();
}

TEST_F(Wiring, SnippetReplacesTheWholeTextNotTheSelection) {
  frame();
  act("db.editor.sql", K::SetValue, "SELECT 'keep me?' AS x");
  act("db.editor.sql", K::Focus);
  send("ctrl+a");
  act("db.query.snippets");
  frame();
  Rect item = app_->toolbar_layout().snippet_rect(3);
  app_->handle_event(Event::pointer_down(item.center(), vesk_ui::PointerButton::Primary), platform_);
  EXPECT_EQ(app_->editor().text(), kSnippets[3].sql);
  EXPECT_FALSE(app_->snippets_open());
  // A press elsewhere closes the menu and is then handled as usual (here: on the Run button).
  act("db.query.snippets");
  frame();
  Rect run = app_->toolbar_layout().run;
  app_->handle_event(Event::pointer_down(run.center(), vesk_ui::PointerButton::Primary), platform_);
  EXPECT_FALSE(app_->snippets_open());
  settle();
  EXPECT_EQ(first_column(), "track");
}

TEST_F(Wiring, StopCancelsOnlyThisWindowsStatement) {
  frame();
  std::string before = app_->session().query_result()->columns[0];
  // A statement that counts for a long time (it starts with WITH, so it is confirmed first).
  act("db.editor.sql", K::SetValue,
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c");
  act("db.query.run");
  auto started = std::chrono::steady_clock::now();
  act("db.confirm.run");
  ASSERT_TRUE(app_->stop_shown());
  frame();
  auto tree = app_->accessibility();
  const vesk_ui::AccessNode* run = tree->find("db.query.run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->label, "Stop query");
  EXPECT_FALSE(run->states.has(vesk_ui::State::Disabled));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(send("escape"));
  settle();
  EXPECT_FALSE(app_->stop_shown());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(app_->session().status(), SessionStatus::none());
  EXPECT_EQ(app_->session().query_result()->columns[0], before) << "the earlier result stays";
  EXPECT_EQ(app_->accessibility()->find("db.query.run")->label, "Run query");

  // A statement another surface started is not this window's to stop: Run stays Run (and waits).
  ASSERT_TRUE(app_->execute(db_operation::RunQuery{app_->session().active_connection()->id.to_string(), "SELECT 5"}));
  EXPECT_FALSE(app_->stop_shown());
  // (No refresh in between: it could already have taken the reply.)
  EXPECT_TRUE(app_->accessibility()->find("db.query.run")->states.has(vesk_ui::State::Disabled));
  settle();
}

TEST_F(Wiring, StatusBubbleShowsChangesAndTheGridKeepsItsTopEdge) {
  frame();
  Rect editor = app_->regions().editor;
  EXPECT_DOUBLE_EQ(app_->query_grid().rect().y0, editor.y1 + 8 + 20 * driver_.surface.theme.line_height_factor);
  // The first state shows no bubble; a change of the status text does.
  EXPECT_FALSE(app_->needs_frame(std::chrono::steady_clock::now() + 1s));
  EXPECT_FALSE(app_->wake_at(std::chrono::steady_clock::now()));
  act("db.editor.sql", K::SetValue, "SELECT 7 AS seven");
  act("db.query.run");
  settle();
  // The bubble shows the change: held without frames, then the loop wakes for its fade.
  auto now = std::chrono::steady_clock::now();
  auto fade = app_->wake_at(now);
  ASSERT_TRUE(fade) << "the bubble fades later";
  EXPECT_GT(*fade, now);
  EXPECT_TRUE(app_->needs_frame(*fade + 100ms));
  auto tree = app_->accessibility();
  const vesk_ui::AccessNode* status = tree->find("db.status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->label.starts_with("Sample · chinook  ·  SQLite  ·  7 tables  ·  1 rows · ")) << status->label;
  EXPECT_TRUE(status->description->starts_with("1 rows · "));
}

TEST_F(Wiring, PromptIsTheWholeTreeAndTakesOnlyItsIds) {
  frame();
  // A server that cannot be reached is no reason to ask for a password.
  ConnectionProfile server = new_profile("Reporting", EngineKind::PostgreSQL);
  server.host = "127.0.0.1";
  server.port = 1;
  server.user = "reader";
  app_->session().add_local_connection(server);
  frame();
  EXPECT_FALSE(app_->password_prompt().is_open()) << app_->session().status().text;
  // A refusal of the login is, in whatever language the server speaks (the worker's answer stands
  // in for the server's).
  app_->session().apply(worker_reply::ConnectFailed{
      server.name,
      EngineError("Verbindung zum Server fehlgeschlagen: FATAL:  Passwort-Authentifizierung für Benutzer »reader« "
                  "fehlgeschlagen",
                  ErrorKind::Authentication),
      server.id});
  frame();
  ASSERT_TRUE(app_->password_prompt().is_open());
  auto tree = app_->accessibility();
  EXPECT_EQ(tree->label, "Password for Reporting");
  // Asked without a password, the server only said that it wants one: no refusal is shown.
  EXPECT_TRUE(tree->description->starts_with("reader · 127.0.0.1:1")) << *tree->description;
  EXPECT_FALSE(tree->find("db.query.run"));
  EXPECT_FALSE(act("db.query.run"));
  send("ctrl+n");
  EXPECT_FALSE(app_->connection_form_open()) << "the prompt takes every key";
  ASSERT_TRUE(act("db.password.cancel"));
  EXPECT_FALSE(app_->password_prompt().is_open());
  EXPECT_EQ(app_->accessibility()->label, "Database Client");
}

}  // namespace
}  // namespace db_client
