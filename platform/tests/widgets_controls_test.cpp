// The small widgets: text input (masking, local state, clipboard), context menu, empty state,
// button looks, the flap's reveal and slide, and the status bubble's timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vesk_ui/widgets/button.h"
#include "vesk_ui/widgets/context_menu.h"
#include "vesk_ui/widgets/empty_state.h"
#include "vesk_ui/widgets/flap.h"
#include "vesk_ui/widgets/status_bubble.h"
#include "vesk_ui/widgets/text_input.h"
#include "widgets_test_util.h"

using namespace vesk_ui;
using namespace widgets_test;
using namespace std::chrono_literals;

namespace {

// Builds a fresh scratch directory named after the test and the process id, so parallel test
// processes never share one; for example "secret" in process 4321 gives "widgets-secret-4321".
// Anything left there from an earlier run is removed first, so stale files can't leak into the
// checks.
std::filesystem::path temp_dir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() / ("widgets-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Reads the whole file into a string. A file that can't be opened yields an empty string rather
// than an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(TextInput, EditsByKeysAndKeepsItsValueInLocalState) {
  App app("test.input", LocalState());
  // The field is bound to the local-state key "db_connection_host"; with nothing stored under that
  // key, it starts from the given initial value.
  TextInput input(app.local_state(), "db_connection_host", {.initial = "localhost", .label = "Host", .semantic_id = "db.modal.field:host"});
  input.set_rect({0, 0, 200, 28});
  EXPECT_EQ(input.text(), "localhost");
  // A typed event is not consumed while the field has no focus, and the text stays "localhost".
  EXPECT_FALSE(input.handle_event(typed("x"), app));  // not focused
  input.set_focused(true);
  // "localhost" is a single word, so selecting the word before the caret covers all of it, and the
  // following typed text replaces it rather than appending.
  input.handle_event(key("ctrl+shift+left"), app);
  input.handle_event(typed("db.example.org"), app);
  EXPECT_EQ(input.text(), "db.example.org");
  EXPECT_EQ(app.local_state().get("db_connection_host"), "db.example.org");
  // Reports that an edit happened since the last call, so the owner can react once per change.
  EXPECT_TRUE(input.take_changed());
  input.handle_event(key("ctrl+a"), app);
  input.handle_event(key("ctrl+c"), app);
  EXPECT_EQ(app.clipboard_text(), "db.example.org");
  // Pasted line breaks become spaces: the value stays one line.
  app.set_clipboard_text("a\nb");
  input.handle_event(key("ctrl+v"), app);
  EXPECT_EQ(input.text(), "a b");
  // Home moves to the start of "a b", and Delete removes the "a", leaving " b".
  input.handle_event(key("home"), app);
  input.handle_event(key("delete"), app);
  EXPECT_EQ(input.text(), " b");
  // A fresh input on the same key reads the stored value.
  TextInput again(app.local_state(), "db_connection_host");
  EXPECT_EQ(again.text(), " b");
  // A SetValue aimed at the field's own semantic id replaces the whole text and is reported as
  // handled.
  EXPECT_TRUE(input.perform_semantic_action("db.modal.field:host", {SemanticActionKind::SetValue, "h2"}, app));
  EXPECT_EQ(input.text(), "h2");
  auto node = input.accessibility();
  EXPECT_EQ(node->role, Role::TextField);
  EXPECT_EQ(node->value, "h2");
  // Any point inside the field's rectangle shows the text cursor.
  EXPECT_EQ(input.cursor({5, 5}), Cursor::Text);
}

TEST(TextInput, MaskedSecretNeverShowsCopiesOrReachesTheDisk) {
  auto dir = temp_dir("secret");
  auto file = dir / "local-state.json";
  {
    App app("test.input", LocalState(file));
    TextInput pw(app.local_state(), "db_connection_password",
                 {.masked = true, .secret = true, .label = "Password", .semantic_id = "db.modal.field:password"});
    // A plain field next to the secret one lets the disk check below show that ordinary values are
    // written while the secret is not.
    TextInput user(app.local_state(), "db_connection_user");
    pw.set_rect({0, 0, 200, 28});
    pw.set_focused(true);
    // The typed value contains a space, which gives the word-step check below something to skip
    // over.
    pw.handle_event(typed("hunter2 x"), app);
    user.set_text("alice");
    EXPECT_EQ(pw.text(), "hunter2 x");
    app.set_clipboard_text("before");
    pw.handle_event(key("ctrl+a"), app);
    pw.handle_event(key("ctrl+c"), app);
    pw.handle_event(key("ctrl+x"), app);
    // The clipboard still holds "before", so neither copy nor cut let the masked value out.
    EXPECT_EQ(app.clipboard_text(), "before");
    EXPECT_EQ(pw.text(), "hunter2 x");  // cutting a masked value does nothing
    // Word steps jump to the ends so that they don't reveal where the spaces are.
    pw.handle_event(key("end"), app);
    // On plain text, Ctrl+Left from the end would stop after the space at offset 8; here it goes
    // to 0.
    pw.handle_event(key("ctrl+left"), app);
    EXPECT_EQ(pw.caret(), 0u);
    auto node = pw.accessibility();
    ASSERT_TRUE(node);
    // The accessible value holds nine bullets, one per character of "hunter2 x", so only the
    // length is exposed.
    EXPECT_EQ(node->value->find("hunter"), std::string::npos);
    EXPECT_EQ(node->value, "•••••••••");

    // Painted, the text is bullets: nothing of the drawn field changes with the letters.
    Canvas a(220, 40), b(220, 40);
    // A second secret field holds the same number of different letters. Identical pixels from the
    // two fields show that painting depends only on the length.
    TextInput other(app.local_state(), "other_secret", {.masked = true, .secret = true});
    other.set_rect({0, 0, 200, 28});
    other.set_text("zzzzzzzzz");
    // Unfocusing removes the caret from the first field, so both fields paint in the same state.
    pw.set_focused(false);
    auto ca = a.ctx();
    auto cb = b.ctx();
    pw.draw(ca);
    other.draw(cb);
    cairo_surface_flush(a.surface);
    cairo_surface_flush(b.surface);
    // Compares every row of the 40-row surface, stride bytes per row, padding included.
    EXPECT_EQ(0, std::memcmp(cairo_image_surface_get_data(a.surface), cairo_image_surface_get_data(b.surface),
                             static_cast<std::size_t>(cairo_image_surface_get_stride(a.surface)) * 40));
    // Writes local state to the file while the app still exists; the returned value is present
    // only when the write succeeded.
    ASSERT_TRUE(app.local_state().flush().has_value());
  }
  // Reads the file after the app has gone out of scope.
  std::string stored = slurp(file);
  EXPECT_NE(stored.find("alice"), std::string::npos);
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  // The key name is missing from the file as well, so the secret leaves no entry of any kind.
  EXPECT_EQ(stored.find("db_connection_password"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(ContextMenu, KeyboardPointerAndSemanticIds) {
  App app("test.menu", LocalState());
  ContextMenu menu("db.query-resize-menu", "Query height",
                   {{"Increase query height", "db.increase-query-height"},
                    {"Decrease query height", "db.decrease-query-height", false},
                    {"Reset automatic query height", "db.reset-query-height"}});
  EXPECT_FALSE(menu.accessibility());  // closed menus publish nothing
  Rect within{0, 0, 800, 600};
  // The anchor spans y 580 to 590 in a 600-high area, which leaves no room for the panel below it.
  Rect anchor{10, 580, 790, 590};
  menu.open_anchored(anchor, within);
  ASSERT_TRUE(menu.is_open());
  // No room below: it opens above the anchor, inside the area.
  EXPECT_LE(menu.panel_rect().y1, anchor.y0 + 0.01);
  EXPECT_GE(menu.panel_rect().y0, 0);
  menu.reanchor({10, 100, 790, 110}, within, -8);
  // The expected top of 118 is the new anchor's bottom edge, 110, plus 8.
  EXPECT_DOUBLE_EQ(menu.panel_rect().y0, 118);

  menu.focus_first_action();
  EXPECT_EQ(menu.focused_item(), 0u);
  // Item 1 is disabled, so moving down from item 0 lands on item 2.
  menu.handle_event(key("down"), app);  // skips the disabled item
  EXPECT_EQ(menu.focused_item(), 2u);
  menu.handle_event(key("down"), app);  // wraps
  EXPECT_EQ(menu.focused_item(), 0u);
  menu.handle_event(key("up"), app);
  EXPECT_EQ(menu.focused_item(), 2u);
  // Enter is consumed, closes the menu, and records the focused index for the owner to take.
  EXPECT_TRUE(menu.handle_event(key("enter"), app));
  EXPECT_FALSE(menu.is_open());
  EXPECT_EQ(menu.take_activated(), 2u);
  // Taking the activation clears it, so a second take returns nothing.
  EXPECT_EQ(menu.take_activated(), std::nullopt);

  menu.open_anchored(anchor, within);
  auto node = menu.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role, Role::Menu);
  EXPECT_EQ(node->id, "db.query-resize-menu");
  ASSERT_EQ(node->children.size(), 3u);
  EXPECT_EQ(node->children[1].id, "db.decrease-query-height");
  EXPECT_TRUE(node->children[1].states.has(State::Disabled));
  // Each accessible child reports the same rectangle that item_rect gives for that item.
  EXPECT_EQ(node->children[2].bounds, menu.item_rect(2));

  // Pointer: a press on an item clicks it; a disabled item stays open.
  Point mid = menu.item_rect(1).center();
  // A press on the disabled item is consumed but neither closes the menu nor records an
  // activation.
  EXPECT_TRUE(menu.handle_event(press(mid.x, mid.y), app));
  EXPECT_TRUE(menu.is_open());
  mid = menu.item_rect(0).center();
  EXPECT_EQ(menu.cursor(mid), Cursor::Pointer);
  menu.handle_event(press(mid.x, mid.y), app);
  EXPECT_EQ(menu.take_activated(), 0u);

  // A press outside closes and is left for whatever is under it; Escape closes too.
  menu.open_anchored(anchor, within);
  // The outside press returns false, so the caller can still deliver it to whatever lies beneath.
  EXPECT_FALSE(menu.handle_event(press(5, 5), app));
  EXPECT_FALSE(menu.is_open());
  menu.open_anchored(anchor, within);
  menu.handle_event(key("escape"), app);
  EXPECT_FALSE(menu.is_open());
  EXPECT_EQ(menu.take_activated(), std::nullopt);

  menu.open_anchored(anchor, within);
  // A semantic action that names an item's id activates that item as a click would.
  EXPECT_TRUE(menu.perform_semantic_action("db.reset-query-height", {}, app));
  EXPECT_EQ(menu.take_activated(), 2u);
  // Once activation has closed the menu, its item ids no longer answer.
  EXPECT_FALSE(menu.perform_semantic_action("db.reset-query-height", {}, app));  // closed now

  Canvas canvas(800, 600);
  menu.open_anchored(anchor, within);
  auto ctx = canvas.ctx();
  menu.draw(ctx);  // paints in the panel colours: beside the items the ground shows
  cairo_surface_flush(canvas.surface);
  Rect p = menu.panel_rect();
  auto* data = cairo_image_surface_get_data(canvas.surface);
  int stride = cairo_image_surface_get_stride(canvas.surface);
  // Samples the pixel two columns inside the panel's right edge, on its middle row, as a 32-bit
  // word whose red, green and blue sit in bits 16–23, 8–15 and 0–7, as in cairo's 32-bit formats.
  std::uint32_t px = reinterpret_cast<std::uint32_t*>(data + static_cast<int>(p.center().y) * stride)[static_cast<int>(p.x1) - 2];
  Color ground = chrome::shell(canvas.theme).panel_ground;
  EXPECT_EQ((px >> 16) & 0xff, ground.r);
  EXPECT_EQ((px >> 8) & 0xff, ground.g);
  EXPECT_EQ(px & 0xff, ground.b);
}

TEST(EmptyState, ActivatesByPointerKeyboardAndId) {
  App app("test.empty", LocalState());
  EmptyState empty("No connection yet",
                   "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.",
                   "New connection", "db.new-connection");
  empty.layout({0, 0, 900, 600});
  Rect b = empty.action_rect();
  ASSERT_FALSE(b.is_empty());
  // In a 900-wide layout the action button is centred, so its centre x is about 450.
  EXPECT_NEAR(b.center().x, 450, 1);
  EXPECT_EQ(empty.cursor(b.center()), Cursor::Pointer);
  EXPECT_EQ(empty.cursor({2, 2}), Cursor::Default);

  // A press away from the button is not consumed and records no activation.
  EXPECT_FALSE(empty.handle_event(press(2, 2), app));
  EXPECT_FALSE(empty.take_activated());
  EXPECT_TRUE(empty.handle_event(press(b.center().x, b.center().y), app));
  EXPECT_TRUE(empty.take_activated());
  EXPECT_FALSE(empty.take_activated());

  empty.set_action_focused(false);
  EXPECT_FALSE(empty.handle_event(key("enter"), app));  // nothing focused yet
  // Tab moves focus to the button and is consumed; after that, Space and Enter each activate it.
  EXPECT_TRUE(empty.handle_event(key("tab"), app));
  EXPECT_TRUE(empty.handle_event(key("space"), app));
  EXPECT_TRUE(empty.take_activated());
  EXPECT_TRUE(empty.handle_event(key("enter"), app));
  EXPECT_TRUE(empty.take_activated());

  EXPECT_TRUE(empty.perform_semantic_action("db.new-connection", {}, app));
  EXPECT_TRUE(empty.take_activated());
  // A semantic id other than the button's own is refused.
  EXPECT_FALSE(empty.perform_semantic_action("db.other", {}, app));

  auto node = empty.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->label, "No connection yet");
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_EQ(node->children[0].role, Role::Button);
  EXPECT_EQ(node->children[0].id, "db.new-connection");
  EXPECT_EQ(node->children[0].bounds, b);

  // A narrow area still keeps everything inside it.
  empty.layout({0, 0, 200, 600});
  EXPECT_GE(empty.action_rect().x0, 0);
  EXPECT_LE(empty.action_rect().x1, 200);
}

TEST(Button, StylesAndHoverPaintDifferentFills) {
  Theme t = theme::dark();
  Color plain = Button::fill(t, {ButtonStyle::Plain});
  Color primary = Button::fill(t, {ButtonStyle::Primary});
  Color destructive = Button::fill(t, {ButtonStyle::Destructive});
  EXPECT_EQ(primary, t.colors.accent);
  EXPECT_EQ(destructive, t.colors.danger);
  EXPECT_EQ(plain, t.colors.control_ground);
  EXPECT_EQ(Button::fill(t, {ButtonStyle::Primary, true}), t.colors.accent_hover);
  EXPECT_NE(Button::fill(t, {ButtonStyle::Plain, true}), plain);
  EXPECT_NE(Button::fill(t, {ButtonStyle::Destructive, true}), destructive);
  // With the fourth style field set, the hover flag no longer changes the fill.
  EXPECT_EQ(Button::fill(t, {ButtonStyle::Primary, true, false, true}), primary);  // disabled: no hover

  Canvas canvas(120, 40);
  auto ctx = canvas.ctx();
  Button::paint(ctx, {0, 0, 120, 40}, "Run", {ButtonStyle::Destructive});
  cairo_surface_flush(canvas.surface);
  // Reads the pixel at row 3, column 10, inside the button's fill and clear of its label.
  std::uint32_t px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(canvas.surface) +
                                                      3 * cairo_image_surface_get_stride(canvas.surface))[10];
  EXPECT_EQ((px >> 16) & 0xff, destructive.r);
}

TEST(FlapState, RevealAndSlideFollowTheProgress) {
  nav_split::FlapState flap(0.0);
  EXPECT_EQ(flap.reveal(), 0.0);
  EXPECT_EQ(flap.slide(), 0.0);
  flap.set_progress(1.0);
  EXPECT_EQ(flap.reveal(), 1.0);
  EXPECT_EQ(flap.slide(), 1.0);
  flap.set_progress(0.5);
  EXPECT_EQ(flap.reveal(), 0.5);
  EXPECT_GT(flap.slide(), 0.5);  // an overlay arrives ahead of the pushed content
  // Progress beyond 1 is clamped, so the reveal never passes fully open.
  flap.set_progress(1.7);
  EXPECT_EQ(flap.reveal(), 1.0);

  flap.set_progress(0.0);
  int steps = 0;
  while (flap.step_toward(1.0, 1.0 / 60) && steps < 1000) ++steps;
  EXPECT_EQ(flap.progress(), 1.0);
  // At 60 frames per second, arriving in 10 to 60 steps means the flap opens in under a second.
  EXPECT_GT(steps, 10);
  EXPECT_LT(steps, 60);
  flap.set_progress(0.0);
  flap.step_toward(1.0, 5.0);  // a stalled frame counts as 0.1 s
  // The expected value fits an exponential approach at rate 14 per second over a step limited to
  // 0.1 s: 1 − e^(−14 × 0.1) = 1 − e^(−1.4) ≈ 0.753.
  EXPECT_NEAR(flap.progress(), 1 - std::exp(-1.4), 1e-9);
}

TEST(StatusBubble, ShowsAtAPokeStaysWhileHoveredThenFades) {
  StatusBubble bubble({.hold = 3000ms, .fade = 600ms});
  Instant t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bubble.alpha(t0), 0.0);
  EXPECT_FALSE(bubble.needs_frame(t0));
  bubble.poke(t0);
  // 2999 ms is still inside the 3000 ms hold, so the bubble shows at full strength.
  EXPECT_EQ(bubble.alpha(t0 + 2999ms), 1.0);
  // Held at full strength nothing changes: no frames, only a wake-up when the fade starts.
  EXPECT_FALSE(bubble.needs_frame(t0 + 2999ms));
  EXPECT_EQ(bubble.wake_at(t0 + 2999ms), t0 + 3000ms);
  EXPECT_TRUE(bubble.needs_frame(t0 + 3000ms));
  // Once the fade runs, the bubble asks for frames directly, so no wake-up time is given.
  EXPECT_FALSE(bubble.wake_at(t0 + 3000ms));
  // 3300 ms is 300 ms into the 600 ms fade, halfway, so alpha is 0.5 on a linear fade.
  EXPECT_NEAR(bubble.alpha(t0 + 3300ms), 0.5, 1e-6);
  EXPECT_EQ(bubble.alpha(t0 + 3600ms), 0.0);
  EXPECT_FALSE(bubble.needs_frame(t0 + 3600ms));

  // Hovered, it stays without asking for frames; leaving starts the hold again.
  bubble.set_hover(true, t0 + 3500ms);
  EXPECT_EQ(bubble.alpha(t0 + 60s), 1.0);
  EXPECT_FALSE(bubble.needs_frame(t0 + 60s));
  EXPECT_FALSE(bubble.wake_at(t0 + 60s));
  bubble.set_hover(false, t0 + 60s);
  // Leaving at 60 s starts a new 3 s hold: still full at 62 s, and at 64 s past 63.6 s, the end of
  // the fade.
  EXPECT_EQ(bubble.alpha(t0 + 62s), 1.0);
  EXPECT_EQ(bubble.alpha(t0 + 64s), 0.0);
  // Pinned hover shows it even without any poke.
  StatusBubble pinned;
  // A bubble built with default options that has never been poked still shows while hovered.
  pinned.set_hover(true, t0);
  EXPECT_EQ(pinned.alpha(t0), 1.0);

  Canvas canvas(300, 60);
  Size s = StatusBubble::pill_size(canvas.text, "Sample · chinook  ·  ready", 11.5);
  EXPECT_GT(s.width, 100);
  // The pill is taller than the 11.5 font size, and the three-part text makes it wider than 100.
  EXPECT_GT(s.height, 11.5);
  auto ctx = canvas.ctx();
  // No pixels are checked here; drawing at the measured size only has to complete.
  StatusBubble::draw_pill(ctx, Rect::from_origin_size({10, 10}, s), "Sample · chinook  ·  ready", 11.5);
}
