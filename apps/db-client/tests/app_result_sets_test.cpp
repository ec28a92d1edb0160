// A statement that gives several result sets (a procedure's): the window shows the first and
// lets the person show each of the others, by pointer, keyboard and assistive action.
#include <gtest/gtest.h>

#include "app/db_client_app.h"
#include "app/semantic_ids.h"
#include "doc/workspace_doc.h"
#include "frame_driver.h"
#include "testing/scripted_engine.h"
#include "vesk_ui/app.h"

namespace db_client {
namespace {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::State;

// Builds the window on a scripted connection with one SQLite profile, so statements such as "CALL
// two_sets()" get replies from the scripted engine.
class ResultSets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = std::make_unique<Session>(testing::scripted_connector(testing::wide_catalog(2, 2)));
    ConnectionProfile p = new_profile("Scripted", EngineKind::SQLite);
    p.file_path = "/scripted.db";
    session->add_local_connection(p);
    app_ = std::make_unique<DbClientApp>(std::move(session), true);
    // Waits for the profile's connection to finish, so each case starts with a live session.
    settle();
  }
  void settle() {
    while (app_->session().pending_requests() > 0) app_->session().wait_worker();
    driver_.frame(*app_, platform_);
  }
  void run(std::string sql) {
    app_->session().run_sql(std::move(sql));
    settle();
    // A second settle waits for any request the first frame queued, then draws again.
    settle();
  }
  // Uses at(0) so a result without columns throws instead of reading past the end.
  std::string first_column() const { return app_->session().query_result()->columns.at(0); }
  // Keeps the tree in tree_ so the returned pointer stays valid until the next call; returns null
  // when there is no tree.
  const AccessNode* node(std::string_view id) {
    tree_ = app_->accessibility();
    return tree_ ? tree_->find(id) : nullptr;
  }

  vesk_ui::App platform_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  paint_test::FrameDriver driver_;
  // Declared after platform_ and driver_, so the app is destroyed before them.
  std::unique_ptr<DbClientApp> app_;
  std::optional<AccessNode> tree_;
};

TEST_F(ResultSets, EachSetCanBeShownAndAOneSetResultOffersNoChoice) {
  ASSERT_TRUE(app_->session().live());
  run("SELECT 1");
  EXPECT_EQ(app_->session().result_set_count(), 1u);
  // With a single result set, the tree has no set switcher at all.
  EXPECT_EQ(node("db.result-sets"), nullptr);

  run("CALL two_sets()");
  ASSERT_EQ(app_->session().result_set_count(), 2u);
  EXPECT_EQ(first_column(), "first");
  EXPECT_NE(app_->session().status().text.find("2 result sets"), std::string::npos) << app_->session().status().text;
  const AccessNode* sets = node("db.result-sets");
  ASSERT_NE(sets, nullptr);
  ASSERT_EQ(sets->children.size(), 2u);
  EXPECT_EQ(sets->children[1].label, "Result 2");
  EXPECT_TRUE(sets->children[0].states.has(State::Selected));

  // By assistive action, then back by pointer on the painted button.
  EXPECT_TRUE(app_->perform_semantic_action(ids::result_set(1), {vesk_ui::SemanticActionKind::Click, {}}, platform_));
  driver_.frame(*app_, platform_);
  EXPECT_EQ(first_column(), "second");
  EXPECT_EQ(app_->session().query_result()->rows.size(), 2u);
  EXPECT_TRUE(app_->session().status().text.starts_with("2 rows · ")) << app_->session().status().text;
  EXPECT_TRUE(app_->session().status().text.ends_with(" · result 2 of 2")) << app_->session().status().text;
  EXPECT_TRUE(node(ids::result_set(1))->states.has(State::Selected));
  driver_.surface.save("result_sets.png");
  // With two sets, index 2 is out of range and the action is refused.
  EXPECT_FALSE(app_->perform_semantic_action(ids::result_set(2), {vesk_ui::SemanticActionKind::Click, {}}, platform_));

  // The bounds come from the accessibility tree, so the press lands on the button where it was
  // painted.
  const vesk_ui::Rect first = node(ids::result_set(0))->bounds;
  ASSERT_FALSE(first.is_empty());
  app_->handle_event(Event::pointer_down(first.center(), vesk_ui::PointerButton::Primary), platform_);
  app_->handle_event(Event::pointer_up(first.center(), vesk_ui::PointerButton::Primary), platform_);
  driver_.frame(*app_, platform_);
  EXPECT_EQ(first_column(), "first");
  EXPECT_EQ(app_->session().query_result()->rows.size(), 1u);

  // A later statement of one set drops the choice.
  run("SELECT 2");
  EXPECT_EQ(app_->session().result_set_count(), 1u);
  EXPECT_EQ(node("db.result-sets"), nullptr);
}

}  // namespace
}  // namespace db_client
