// The two small modals on their own: the destructive-statement confirmation (geometry, preview,
// connection line, painting, accessibility) and the password prompt (typing, submitting once,
// refusals, cancelling, and a typed password that never shows in its accessibility node).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/confirm_dialog.h"
#include "app/password_prompt.h"
#include "platform/tests/widgets_test_util.h"

namespace db_client {
namespace {

using vesk_ui::Rect;
using widgets_test::Canvas;
using widgets_test::key;
using widgets_test::press;
using widgets_test::typed;
using K = vesk_ui::SemanticActionKind;

// Flushes pending drawing into the surface memory, then reads one 32-bit word, stepping a row by
// the stride and a column by four bytes; coordinates are cut to whole pixels, and only the low 24
// bits are kept so the result compares against the theme's opaque colours.
vesk_ui::Color pixel(Canvas& canvas, double x, double y) {
  cairo_surface_flush(canvas.surface);
  int stride = cairo_image_surface_get_stride(canvas.surface);
  auto* data = cairo_image_surface_get_data(canvas.surface);
  std::uint32_t v = *reinterpret_cast<std::uint32_t*>(data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
  return vesk_ui::Color::hex(v & 0xffffff);
}

// A wide window centres a 520-wide dialog: (1280 − 520) / 2 = 380 gives x 380..900, and a height
// of 238 gives y (800 − 238) / 2 = 281. The preview is inset 24 on each side, and the buttons sit
// 10 apart with Run ending 20 short of the dialog's right edge.
TEST(ConfirmDialog, GeometryWideAndNarrow) {
  ConfirmLayout wide = layout_confirm({0, 0, 1280, 800});
  EXPECT_EQ(wide.dialog, (Rect{380, 281, 900, 519}));
  EXPECT_EQ(wide.preview, (Rect{404, 355, 876, 425}));
  EXPECT_EQ(wide.cancel, (Rect{706, 471, 794, 503}));
  EXPECT_EQ(wide.run, (Rect{804, 471, 880, 503}));
  // Below 520 the dialog is exactly as wide as the window.
  ConfirmLayout narrow = layout_confirm({0, 0, 400, 800});
  EXPECT_EQ(narrow.dialog.x0, 0);
  EXPECT_EQ(narrow.dialog.x1, 400);
  // Even when the dialog fills the window, Cancel keeps an inset from its left edge.
  EXPECT_GT(narrow.cancel.x0, narrow.dialog.x0);
}

// The preview is cut to 220 characters: the long statement is 34 + 300 + 1 = 335 characters and
// keeps only its first 220, while a short one is returned whole.
TEST(ConfirmDialog, PreviewAndConnectionLine) {
  std::string long_sql = "DELETE FROM tracks WHERE name IN (" + std::string(300, 'x') + ")";
  EXPECT_EQ(confirm_preview(long_sql), long_sql.substr(0, 220));
  EXPECT_EQ(confirm_preview("DROP TABLE albums;"), "DROP TABLE albums;");
  // Characters, not bytes: 230 two-byte letters keep 220 whole letters.
  std::string accents;
  for (int i = 0; i < 230; ++i) accents += "é";
  // Each letter here is two UTF-8 bytes, so 230 letters are 460 bytes, and keeping 220 whole
  // letters gives 440 bytes; a byte count would keep only 110 letters.
  EXPECT_EQ(confirm_preview(accents).size(), 440u);

  // Without a profile the line is a fixed text rather than an empty one.
  EXPECT_EQ(confirm_connection_line(nullptr), "No active connection");
  ConnectionProfile sample = sample_profile();
  // The sample profile shows its name, database and "in-memory" in place of a host.
  EXPECT_EQ(confirm_connection_line(&sample), "Connection: Sample · chinook · in-memory");
  ConnectionProfile pg;
  pg.name = "Analytics";
  pg.engine = EngineKind::PostgreSQL;
  pg.host = "db.example";
  pg.port = 5433;
  pg.database = "analytics";
  // A server engine shows host:port/database after the name.
  EXPECT_EQ(confirm_connection_line(&pg), "Connection: Analytics · db.example:5433/analytics");
}

// Samples single pixels of the painted dialog: the Run button in the danger colour, the preview's
// field ground near its far corner, panel ground near the dialog's bottom-left, and a non-black
// scrim far outside the dialog.
TEST(ConfirmDialog, PaintsScrimDialogAndDestructiveRun) {
  Canvas canvas(1280, 800);
  auto ctx = canvas.ctx();
  Rect bounds{0, 0, 1280, 800};
  ConfirmLayout l = layout_confirm(bounds);
  // The last argument, {-1, -1}, is a point off the canvas.
  paint_confirm(ctx, bounds, l, "No active connection", "DROP TABLE albums;", {-1, -1});
  const auto& c = canvas.theme.colors;
  EXPECT_EQ(pixel(canvas, l.run.x0 + 4, l.run.y0 + 4), c.danger);
  EXPECT_EQ(pixel(canvas, l.preview.x1 - 4, l.preview.y1 - 4), c.field_ground);
  EXPECT_EQ(pixel(canvas, l.dialog.x0 + 12, l.dialog.y1 - 6), vesk_ui::chrome::shell(canvas.theme).panel_ground);
  EXPECT_NE(pixel(canvas, 10, 10), vesk_ui::Color::hex(0)) << "the scrim covers the workspace";
  // A statement of many lines stays inside its box.
  Canvas tall(1280, 800);
  auto tall_ctx = tall.ctx();
  std::string many;
  for (int i = 0; i < 30; ++i) many += "DELETE FROM t" + std::to_string(i) + ";\n";
  paint_confirm(tall_ctx, bounds, l, "x", many, {-1, -1});
  // With 30 statement lines, the pixel 8 below the preview box still shows panel ground, so the
  // text is clipped to its box rather than drawn past it.
  EXPECT_EQ(pixel(tall, l.preview.x0 + 30, l.preview.y1 + 8), vesk_ui::chrome::shell(tall.theme).panel_ground);
}

// The visible preview stops at 220 characters, but the accessible statement node carries all of
// the statement (over 300 characters here); the Cancel and Run nodes reuse the layout's
// rectangles.
TEST(ConfirmDialog, AccessibilityCarriesTheWholeStatement) {
  ConfirmLayout l = layout_confirm({0, 0, 1280, 800});
  std::string sql = "DELETE FROM tracks WHERE x = '" + std::string(300, 'y') + "'";
  vesk_ui::AccessNode node = confirm_access(l, "Connection: Sample · chinook · in-memory", sql);
  EXPECT_EQ(node.role, vesk_ui::Role::Dialog);
  EXPECT_EQ(node.label, "Run destructive statement?");
  EXPECT_EQ(node.description,
            "Connection: Sample · chinook · in-memory. This cannot be undone by the database client.");
  ASSERT_TRUE(node.find("db.confirm.statement"));
  EXPECT_EQ(node.find("db.confirm.statement")->value, sql);
  EXPECT_EQ(node.find(kConfirmCancelId)->bounds, l.cancel);
  EXPECT_EQ(node.find(kConfirmRunId)->bounds, l.run);
}

// open() also paints the prompt into a 700×800 area, since the tests read cancel_rect,
// connect_rect and dialog_rect after it and then press at their centres.
class PasswordPromptTest : public ::testing::Test {
 protected:
  void open(std::optional<std::string> refusal = std::nullopt) {
    prompt_.open(id_, "Analytics · prod", "reader · db.example:5432/analytics", std::move(refusal));
    auto ctx = canvas_.ctx();
    prompt_.paint(ctx, {0, 0, 700, 800});
  }
  Canvas canvas_{700, 800};
  vesk_ui::App app_{"test.prompt", vesk_ui::LocalState()};
  PasswordPrompt prompt_;
  Uuid id_ = Uuid::random_v4();
};

TEST_F(PasswordPromptTest, EnterSubmitsOnceAndRefusalAllowsRetry) {
  // A closed prompt declines every event, so handle_event returns false and nothing is submitted.
  EXPECT_FALSE(prompt_.handle_event(key("enter"), app_)) << "closed: takes nothing";
  open();
  EXPECT_TRUE(prompt_.is_open());
  EXPECT_EQ(prompt_.connection_id(), id_);
  prompt_.handle_event(typed("wrong"), app_);
  EXPECT_TRUE(prompt_.handle_event(key("enter"), app_));
  EXPECT_TRUE(prompt_.busy());
  // take_submitted hands over the password once; the second call is empty.
  EXPECT_EQ(prompt_.take_submitted(), "wrong");
  EXPECT_FALSE(prompt_.take_submitted());
  prompt_.handle_event(key("enter"), app_);
  EXPECT_FALSE(prompt_.take_submitted()) << "no second attempt while one is on its way";

  // A refusal clears busy and keeps the prompt open, so another attempt can be made.
  prompt_.refused("FATAL:  password authentication failed for user \"reader\"");
  EXPECT_FALSE(prompt_.busy());
  EXPECT_TRUE(prompt_.is_open());
  // The old text is selected: typing replaces it.
  prompt_.handle_event(typed("right"), app_);
  prompt_.handle_event(key("enter"), app_);
  EXPECT_EQ(prompt_.take_submitted(), "right");
  prompt_.close();
  EXPECT_FALSE(prompt_.is_open());
  // close() from the owner is not a cancellation, so take_cancelled stays empty.
  EXPECT_FALSE(prompt_.take_cancelled()) << "closed by its owner, not cancelled";
  open();
  EXPECT_EQ(prompt_.typed_length(), 0u) << "every opening starts empty";
}

// A press at (3, 3) lies outside the dialog and is ignored; Escape or the Cancel button closes the
// prompt and records a cancellation, and the Connect button submits the way Enter does.
TEST_F(PasswordPromptTest, EscapeCancelAndStrayPresses) {
  open();
  prompt_.handle_event(typed("abc"), app_);
  prompt_.handle_event(press(3, 3), app_);
  EXPECT_TRUE(prompt_.is_open()) << "a stray press keeps the prompt and its text";
  EXPECT_EQ(prompt_.typed_length(), 3u);
  prompt_.handle_event(key("escape"), app_);
  EXPECT_FALSE(prompt_.is_open());
  EXPECT_TRUE(prompt_.take_cancelled());
  EXPECT_FALSE(prompt_.take_submitted());

  open();
  Rect cancel = prompt_.cancel_rect();
  prompt_.handle_event(press(cancel.center().x, cancel.center().y), app_);
  EXPECT_TRUE(prompt_.take_cancelled());
  open();
  prompt_.handle_event(typed("pw"), app_);
  Rect connect = prompt_.connect_rect();
  prompt_.handle_event(press(connect.center().x, connect.center().y), app_);
  EXPECT_EQ(prompt_.take_submitted(), "pw");
}

// SetValue types "hunter2" through the semantic action, yet the field's value shows only bullets
// and the whole tree serialised to JSON contains no trace of the password.
TEST_F(PasswordPromptTest, AccessibilityShowsOnlyBullets) {
  open();
  ASSERT_TRUE(prompt_.perform_semantic_action(PasswordPrompt::kFieldId, {K::SetValue, "hunter2"}, app_));
  auto node = prompt_.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role, vesk_ui::Role::Dialog);
  EXPECT_EQ(node->label, "Password for Analytics · prod");
  EXPECT_EQ(node->description, "reader · db.example:5432/analytics");
  const vesk_ui::AccessNode* field = node->find(PasswordPrompt::kFieldId);
  ASSERT_TRUE(field);
  // One bullet per typed character: "hunter2" has seven.
  EXPECT_EQ(field->value, "•••••••");
  EXPECT_EQ(vesk_ui::access_to_json(*node).dump().find("hunter2"), std::string::npos);
  ASSERT_TRUE(node->find(PasswordPrompt::kCancelId));
  EXPECT_FALSE(node->find(PasswordPrompt::kConnectId)->states.has(vesk_ui::State::Disabled));

  ASSERT_TRUE(prompt_.perform_semantic_action(PasswordPrompt::kConnectId, {K::Click, {}}, app_));
  EXPECT_EQ(prompt_.take_submitted(), "hunter2");
  node = prompt_.accessibility();
  // Once submitted, the prompt is busy and Connect is disabled until a refusal comes back.
  EXPECT_TRUE(node->find(PasswordPrompt::kConnectId)->states.has(vesk_ui::State::Disabled));
  EXPECT_TRUE(node->states.has(vesk_ui::State::Busy));

  prompt_.refused("Access denied for user 'reader'@'10.0.0.2' (using password: YES)");
  // The refusal text replaces the connection line as the dialog's description.
  EXPECT_EQ(prompt_.accessibility()->description, "Access denied for user 'reader'@'10.0.0.2' (using password: YES)");
  ASSERT_TRUE(prompt_.perform_semantic_action(PasswordPrompt::kCancelId, {K::Click, {}}, app_));
  // Cancelling closes the prompt, and a closed prompt has no accessibility node.
  EXPECT_FALSE(prompt_.accessibility());
}

// A plain prompt is at most 420 wide; a refusal adds height, pushing the field below y0 + 74 while
// keeping it above Connect, and a 300×400 window still fits the dialog across its width with
// Connect painted in the accent colour.
TEST_F(PasswordPromptTest, RefusalGrowsTheDialogAndFitsANarrowWindow) {
  open();
  Rect plain = prompt_.dialog_rect();
  EXPECT_LE(plain.width(), 420);
  open("connection to server at \"db.example\" (10.0.0.2), port 5432 failed: FATAL:  password authentication "
       "failed for user \"reader\"");
  Rect refused = prompt_.dialog_rect();
  EXPECT_GT(refused.height(), plain.height());
  EXPECT_GT(prompt_.field_rect().y0, plain.y0 + 74);
  EXPECT_LT(prompt_.field_rect().y1, prompt_.connect_rect().y0);

  Canvas small(300, 400);
  auto ctx = small.ctx();
  prompt_.paint(ctx, {0, 0, 300, 400});
  EXPECT_GE(prompt_.dialog_rect().x0, 0);
  EXPECT_LE(prompt_.dialog_rect().x1, 300);
  EXPECT_EQ(pixel(small, prompt_.connect_rect().x0 + 4, prompt_.connect_rect().y0 + 4), small.theme.colors.accent);
}

}  // namespace
}  // namespace db_client
