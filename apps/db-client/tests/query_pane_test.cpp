// The query pane's parts on their own: the editor-height rules and the divider that changes them,
// the resize menu, the toolbar with its Run/Stop button and snippets, the status row and status
// text, and the status bubble's geometry; with what each paints.
#include <gtest/gtest.h>

#include <cmath>

#include "app/query_divider.h"
#include "app/query_height.h"
#include "app/query_toolbar.h"
#include "app/status_display.h"
#include "platform/tests/widgets_test_util.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/widgets/key_action.h"

namespace db_client {
namespace {

using vesk_ui::Color;
using vesk_ui::Rect;
using widgets_test::Canvas;
using widgets_test::key;

// Flushes first so cairo's pending drawing reaches memory, then reads the 32-bit word at row y and
// column x (both truncated to int), with alpha in the top byte and red, green and blue below it,
// as in cairo's ARGB32 layout.
Color pixel(Canvas& canvas, double x, double y) {
  cairo_surface_flush(canvas.surface);
  int stride = cairo_image_surface_get_stride(canvas.surface);
  auto* data = cairo_image_surface_get_data(canvas.surface);
  std::uint32_t v = *reinterpret_cast<std::uint32_t*>(data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
  return Color::rgba(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24));
}

// Alpha is ignored, so a colour painted at any opacity still matches when its channels come out
// equal.
bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The cases pin the order of the rules: automatic height is content plus two lines (100 + 2·20 =
// 140), the floor is three lines (3·18 = 54), and the room caps last, so a 30 px window gives 30
// even though the floor is 54.
TEST(EditorHeight, ClampRules) {
  struct Case {
    const char* what;
    std::optional<double> manual;
    double content, line, avail, expected;
  };
  const Case cases[] = {
      {"automatic: content plus two lines", std::nullopt, 100, 20, 500, 140},
      {"an empty editor is never shorter than three lines", std::nullopt, 0, 18, 500, 54},
      {"a short window shrinks it to the room left", std::nullopt, 0, 18, 30, 30},
      {"no room at all", std::nullopt, 0, 18, 0, 0},
      {"negative room counts as none", std::nullopt, 0, 18, -40, 0},
      {"long content stops at the room", std::nullopt, 2000, 18, 500, 500},
      {"manual height wins over content", 300.0, 40, 18, 500, 300},
      {"manual height above the room", 1000.0, 40, 18, 500, 500},
      {"manual height below three lines", 10.0, 40, 18, 500, 54},
  };
  // EXPECT_DOUBLE_EQ allows a few units of rounding, so heights built by arithmetic still compare
  // equal.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(clamp_editor_height(c.manual, c.content, c.line, c.avail), c.expected) << c.what;
}

// A new EditorHeight has no manual value; step, set and drag each store one, and only reset brings
// automatic back.
TEST(EditorHeight, StepsDragAndReset) {
  EditorHeight h;
  EXPECT_TRUE(h.automatic());
  // Each step adds its delta to the height passed as shown: the last call is step(24, 236), giving
  // 260.
  for (int i = 0; i < 5; ++i) h.step(kDividerStep, 140 + kDividerStep * i);
  EXPECT_EQ(h.manual(), 260.0);  // five steps of 24 from the shown 140
  h.reset();
  EXPECT_TRUE(h.automatic());

  // A manual height the window cannot show (900 where 500 fit) is not stepped from: the first
  // step already moves the edge the person sees.
  h.set(900);
  // The step starts from the shown 500, not the stored 900: 500 − 24 = 476.
  h.step(-kDividerStep, 500);
  EXPECT_EQ(h.manual(), 476.0);
  // set clamps below at zero.
  h.set(-5);
  EXPECT_EQ(h.manual(), 0.0);

  // A drag far below keeps the unclamped value; layout shows the room. Far above stops at 0.
  h.reset();
  // drag_to reports false and changes nothing unless begin_drag came first.
  EXPECT_FALSE(h.drag_to(400));  // no drag under way
  // The drag anchors pointer y 200 to height 140; later heights are 140 plus the pointer's travel.
  h.begin_drag(200, 140);
  EXPECT_TRUE(h.dragging());
  // 140 + (5000 − 200) = 4940 is kept as is, with no cap at the room.
  EXPECT_TRUE(h.drag_to(5000));
  EXPECT_EQ(h.manual(), 4940.0);
  // The room caps the shown height at 420.
  EXPECT_DOUBLE_EQ(clamp_editor_height(h.manual(), 0, 18, 420), 420);
  // 140 + (−5000 − 200) is negative and is stored as 0.
  h.drag_to(-5000);
  EXPECT_EQ(h.manual(), 0.0);
  // With a stored 0 the three-line floor still shows 54.
  EXPECT_DOUBLE_EQ(clamp_editor_height(h.manual(), 0, 18, 420), 54);
  h.end_drag();
  EXPECT_FALSE(h.dragging());
  EXPECT_FALSE(h.automatic());  // a drag leaves a manual height behind
}

// Shift does not stop a step, but Ctrl does, so Ctrl+Enter and Ctrl+Down are left for other
// handlers.
TEST(QueryDivider, KeysBecomeRequests) {
  struct Case {
    const char* chord;
    std::optional<DividerRequest> expected;
  };
  const Case cases[] = {
      {"down", DividerRequest::step(24)},    {"up", DividerRequest::step(-24)},
      {"home", DividerRequest::reset()},     {"enter", DividerRequest::open_menu()},
      {"space", DividerRequest::open_menu()}, {"shift+down", DividerRequest::step(24)},
      {"ctrl+down", std::nullopt},           {"ctrl+enter", std::nullopt},
      {"left", std::nullopt},                {"a", std::nullopt},
      {"end", std::nullopt},                 {"menu", DividerRequest::open_menu()},
  };
  for (const auto& c : cases) EXPECT_EQ(divider_request_for_key(key(c.chord)), c.expected) << c.chord;
  // Space opens the menu whether it arrives as the named key or as a typed character " ".
  vesk_ui::Event typed_space = vesk_ui::Event::key_down(vesk_ui::Key::Character, {}, " ");
  EXPECT_EQ(divider_request_for_key(typed_space), DividerRequest::open_menu());
}

// set_geometry takes the divider's rect, the height to report and whether that height is
// automatic, as the value texts further down show.
TEST(QueryDivider, FocusGatesKeysAndAccessibilityActsAlways) {
  vesk_ui::App app("test.divider", vesk_ui::LocalState());
  QueryDivider d;
  d.set_geometry({0, 100, 400, 110}, 140, true);
  // While unfocused, keys return false so they reach other widgets, and no request is stored.
  EXPECT_FALSE(d.handle_event(key("down"), app)) << "keys pass on while the divider has no focus";
  EXPECT_FALSE(d.has_request());
  d.set_focused(true);
  EXPECT_TRUE(d.handle_event(key("down"), app));
  EXPECT_TRUE(d.handle_event(key("home"), app));
  // Down then Home leaves only the reset: the divider holds one request, and the newer one
  // replaces it.
  EXPECT_EQ(d.take_request(), DividerRequest::reset()) << "one request waits; the newer replaces it";
  // take_request empties the slot, so a second take finds nothing.
  EXPECT_FALSE(d.take_request());
  EXPECT_FALSE(d.handle_event(key("a"), app));

  using K = vesk_ui::SemanticActionKind;
  // Increment and Decrement step by 24, while Click and ContextMenu open the menu, matching the
  // arrow and Enter keys.
  const std::pair<K, DividerRequest> actions[] = {{K::Increment, DividerRequest::step(24)},
                                                  {K::Decrement, DividerRequest::step(-24)},
                                                  {K::Click, DividerRequest::open_menu()},
                                                  {K::ContextMenu, DividerRequest::open_menu()}};
  // These actions run while the divider is still focused.
  for (const auto& [kind, expected] : actions) {
    ASSERT_TRUE(d.perform_semantic_action("db.query-divider", {kind, {}}, app));
    EXPECT_EQ(d.take_request(), expected);
  }
  // SetValue is refused, as is any id other than the divider's own.
  EXPECT_FALSE(d.perform_semantic_action("db.query-divider", {K::SetValue, "3"}, app));
  EXPECT_FALSE(d.perform_semantic_action("db.other", {K::Click, {}}, app));

  // Key-action ids act like the keys, and only while focused.
  EXPECT_TRUE(d.perform_semantic_action(vesk_ui::key_action::encode(key("up")), {}, app));
  EXPECT_EQ(d.take_request(), DividerRequest::step(-24));
  // Left maps to no request, so its id is refused.
  EXPECT_FALSE(d.perform_semantic_action(vesk_ui::key_action::encode(key("left")), {}, app));
  d.set_focused(false);
  // After focus is lost, the same Up id is refused.
  EXPECT_FALSE(d.perform_semantic_action(vesk_ui::key_action::encode(key("up")), {}, app));

  // value reports the mode and height passed to set_geometry.
  auto node = d.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role, vesk_ui::Role::Adjustable);
  EXPECT_EQ(node->label, "Query editor height");
  EXPECT_EQ(node->id, "db.query-divider");
  EXPECT_EQ(node->value, "Automatic, 140 pixels");
  EXPECT_EQ(node->description, "Arrow keys resize. Home resets automatic height. Enter opens resize actions.");
  d.set_geometry({0, 100, 400, 110}, 96.5, false);
  EXPECT_EQ(d.value_text(), "Manual, 96.5 pixels");
  // y 105 lies inside the 100–110 band; y 111 lies outside it.
  EXPECT_EQ(d.cursor({10, 105}), vesk_ui::Cursor::ResizeVertical);
  EXPECT_EQ(d.cursor({10, 111}), vesk_ui::Cursor::Default);
}

// The canvas is not cleared between the two paints, so the second paint must overwrite the grip
// row.
TEST(QueryDivider, GripTakesTheAccentWhileFocused) {
  Canvas canvas(400, 40);
  QueryDivider d;
  d.set_geometry({0, 10, 400, 20}, 100, true);
  auto ctx = canvas.ctx();
  d.paint(ctx);
  // At the band's centre row, y 15, the unfocused grip is drawn in the muted text colour.
  EXPECT_TRUE(same_rgb(pixel(canvas, 200, 15), canvas.theme.colors.muted_text));
  EXPECT_EQ(pixel(canvas, 200, 12).a, 0) << "the grip is 3 px tall around the centre";
  d.set_focused(true);
  d.paint(ctx);
  EXPECT_TRUE(same_rgb(pixel(canvas, 200, 15), canvas.theme.colors.accent));
  EXPECT_GT(pixel(canvas, 100, 15).a, 0) << "the band runs across";
  EXPECT_EQ(pixel(canvas, 4, 15).a, 0) << "8 px in from each end";
}

// A closed menu refuses every action.
TEST(QueryResizeMenu, ItemsByIdKeysAndCommands) {
  vesk_ui::App app("test.resize", vesk_ui::LocalState());
  QueryResizeMenu menu;
  using K = vesk_ui::SemanticActionKind;
  EXPECT_FALSE(menu.perform_semantic_action("db.reset-query-height", {K::Click, {}}, app)) << "closed";
  Rect divider{100, 300, 900, 310};
  // open takes the divider rect and the window bounds; the menu is placed relative to the divider.
  menu.open(divider, {0, 0, 1000, 800});
  EXPECT_EQ(menu.menu().focused_item(), 0u) << "opens with the first item focused";
  auto node = menu.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->id, "db.query-resize-menu");
  // Each child's bounds equal the menu's own item_rect, so assistive tools and pointer hits agree.
  ASSERT_EQ(node->children.size(), 3u);
  const char* ids[] = {"db.increase-query-height", "db.decrease-query-height", "db.reset-query-height"};
  const char* labels[] = {"Increase query height", "Decrease query height", "Reset automatic query height"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(node->children[i].id, ids[i]);
    EXPECT_EQ(node->children[i].label, labels[i]);
    EXPECT_EQ(node->children[i].bounds, menu.menu().item_rect(i));
  }

  // Activating an item closes the menu and queues its command, which take_command hands out once.
  ASSERT_TRUE(menu.perform_semantic_action("db.decrease-query-height", {K::Click, {}}, app));
  EXPECT_FALSE(menu.is_open());
  EXPECT_EQ(menu.take_command(), DividerRequest::step(-24));
  EXPECT_FALSE(menu.take_command());

  menu.open(divider, {0, 0, 1000, 800});
  // From the first item, two Downs reach the third, Reset, and Enter runs it.
  EXPECT_TRUE(menu.handle_event(key("down"), app));
  EXPECT_TRUE(menu.handle_event(key("down"), app));
  EXPECT_TRUE(menu.handle_event(key("enter"), app));
  EXPECT_EQ(menu.take_command(), DividerRequest::reset());

  // It follows the divider, 8 px away from it.
  menu.open(divider, {0, 0, 1000, 800});
  // The panel moves with the new divider: its bottom 410 plus the 8 px gap gives 418.
  menu.reanchor({100, 400, 900, 410}, {0, 0, 1000, 800});
  EXPECT_DOUBLE_EQ(menu.menu().panel_rect().y0, 418);
  // Select acts like Click.
  EXPECT_TRUE(menu.perform_semantic_action("db.increase-query-height", {K::Select, {}}, app));
  EXPECT_EQ(menu.take_command(), DividerRequest::step(24));
}

// Each snippet must stay one exact multi-line statement: no trailing newline, no carriage returns,
// and a line count of newlines plus one.
TEST(QueryToolbar, SnippetsAreTheSampleStatementsVerbatim) {
  const char* labels[] = {"Top tracks by price", "Albums with artist", "Revenue by customer", "Catalog view",
                          "Tracks per genre"};
  const std::size_t lines[] = {4, 4, 7, 4, 5};
  for (std::size_t i = 0; i < kSnippets.size(); ++i) {
    EXPECT_EQ(kSnippets[i].label, labels[i]);
    EXPECT_FALSE(kSnippets[i].sql.ends_with('\n'));
    EXPECT_EQ(std::count(kSnippets[i].sql.begin(), kSnippets[i].sql.end(), '\n') + 1, lines[i]) << labels[i];
    EXPECT_EQ(kSnippets[i].sql.find("\r"), std::string_view::npos);
  }
  EXPECT_TRUE(kSnippets[2].sql.starts_with("SELECT c.first_name || ' ' || c.last_name AS customer,\n       COUNT("));
}

// The hint uses the Return arrow glyph, which the width check below measures at 12 px.
TEST(QueryToolbar, LayoutAndHits) {
  vesk_ui::TextRenderer text;
  EXPECT_EQ(run_shortcut_hint(), "Ctrl+↵");
  Rect bar{268, 38, 1280, 78};
  QueryToolbarLayout l = layout_query_toolbar(text, bar);
  // The Run button sits 10 px inside the bar (268 → 278) and 6 px from its top and bottom (38 →
  // 44, 78 → 72).
  EXPECT_EQ(l.run.x0, 278);
  EXPECT_EQ(l.run.y0, 44);
  EXPECT_EQ(l.run.y1, 72);
  EXPECT_GE(l.run.width(), 150);
  double needed = text.measure(kRunLabel, 13).width + text.measure("Ctrl+↵", 12).width + 44;
  // The button must hold its label at 13 px, the hint at 12 px and 44 px of padding and gap.
  EXPECT_GE(l.run.width(), needed);
  EXPECT_EQ(l.snippets.x0, l.run.x1 + 8);
  EXPECT_GE(l.snippets.width(), 110);
  // The menu is 240 px wide and starts 2 px under the Snippets button; its 140 px height holds
  // five 28 px rows.
  EXPECT_EQ(l.menu, (Rect{l.snippets.x0, l.snippets.y1 + 2, l.snippets.x0 + 240, l.snippets.y1 + 142}));

  // The row index comes from the pointer's distance below the menu top, in 28 px rows; y0 + 28·4 +
  // 27 is the last pixel row of row 4.
  EXPECT_EQ(l.snippet_at({l.menu.x0 + 5, l.menu.y0 + 1}), 0u);
  EXPECT_EQ(l.snippet_at({l.menu.x0 + 239, l.menu.y0 + 28 * 4 + 27}), 4u);
  // The right edge x0 + 240 and the bottom row y0 + 140 lie outside the menu.
  EXPECT_FALSE(l.snippet_at({l.menu.x0 + 240, l.menu.y0 + 5}));
  EXPECT_FALSE(l.snippet_at({l.menu.x0 + 5, l.menu.y0 + 140}));
  // Row 2 spans 56 to 84 below the top.
  EXPECT_EQ(l.snippet_rect(2), (Rect{l.menu.x0, l.menu.y0 + 56, l.menu.x0 + 240, l.menu.y0 + 84}));
}

// The probe sits 6 px in and 4 px down from the button's corner, clear of its label text.
TEST(QueryToolbar, RunStopAndSnippetsPaint) {
  Canvas canvas(700, 300);
  auto ctx = canvas.ctx();
  const auto& c = canvas.theme.colors;
  Rect bar{0, 0, 700, 40};
  QueryToolbarLayout l = layout_query_toolbar(canvas.text, bar);
  // A point inside each button away from its label.
  double probe_x = l.run.x0 + 6, probe_y = l.run.y0 + 4;

  // A default-constructed state paints Run in the plain accent over the workspace background.
  paint_query_toolbar(ctx, bar, l, {});
  EXPECT_TRUE(same_rgb(pixel(canvas, probe_x, probe_y), c.accent));
  EXPECT_TRUE(same_rgb(pixel(canvas, 2, 2), WorkspaceColors::from(canvas.theme).background));
  EXPECT_TRUE(same_rgb(pixel(canvas, l.snippets.x0 + 5, l.snippets.y0 + 4), c.control_ground));

  // Setting the first flag in Run mode switches the button to the hover accent.
  paint_query_toolbar(ctx, bar, l, {RunButtonMode::Run, true, false, false});
  EXPECT_TRUE(same_rgb(pixel(canvas, probe_x, probe_y), c.accent_hover));
  // In Stop mode the button takes the danger colour, and the last flag lights the Snippets button.
  paint_query_toolbar(ctx, bar, l, {RunButtonMode::Stop, false, false, true});
  EXPECT_TRUE(same_rgb(pixel(canvas, probe_x, probe_y), c.danger));
  EXPECT_FALSE(same_rgb(pixel(canvas, l.snippets.x0 + 5, l.snippets.y0 + 4), c.control_ground))
      << "the Snippets button is lit while its menu is open";

  // The menu lights the item under the pointer only.
  paint_snippets_menu(ctx, l, {l.menu.x0 + 200, l.menu.y0 + 28 + 14});
  Color lit = pixel(canvas, l.menu.x0 + 200, l.menu.y0 + 28 + 14);
  Color plain = pixel(canvas, l.menu.x0 + 200, l.menu.y0 + 56 + 14);
  EXPECT_TRUE(same_rgb(plain, vesk_ui::chrome::shell(canvas.theme).panel_ground));
  EXPECT_FALSE(same_rgb(lit, plain));
}

// The session's row: an open transaction is said after the status, and a failure that the
// current result tells itself (a COMMIT that rolled back) is no earlier result left on screen.
TEST(StatusDisplay, StatusRowOfTheSession) {
  // BEGIN runs on the worker; wait_worker lets its reply settle before the status is read.
  Session session;
  session.add_local_connection(sample_profile());
  session.run_sql("BEGIN");
  session.wait_worker();
  EXPECT_EQ(status_row_text(session).text, session.status().text + "  ·  In transaction");
  EXPECT_EQ(status_row_text(session).tone, StatusTone::Success);

  // This result reports its own failure through failure_notice, so the row shows that notice alone
  // instead of the previous-result wording.
  QueryResult rolled_back;
  rolled_back.affected_rows = 0;
  rolled_back.failure_notice = std::string(kRolledBackNotice);
  session.run_sql("COMMIT");
  // The reply is matched to the query that COMMIT left running.
  session.apply(worker_reply::QueryFinished{rolled_back, std::nullopt, *session.running(), false, false});
  session.wait_worker();
  EXPECT_EQ(status_row_text(session), (StatusRowText{"✕ " + std::string(kRolledBackNotice), StatusTone::Danger}));
  // A plain failure while a result is still on screen gets the previous-result prefix.
  session.run_sql("SELECT * FROM nope");
  session.wait_worker();
  EXPECT_TRUE(status_row_text(session).text.starts_with("✕ Query failed — previous result remains visible: "))
      << status_row_text(session).text;
}

// An error gets the previous-result wording only when a result exists; without one it is "✕" and
// the message.
TEST(StatusDisplay, StatusRowByStatus) {
  struct Case {
    SessionStatus status;
    bool has_result;
    StatusRowText expected;
  };
  const Case cases[] = {
      {SessionStatus::none(), false, {"Ready", StatusTone::Muted}},
      {SessionStatus::progress("Running…"), true, {"Running…", StatusTone::Accent}},
      {SessionStatus::success("15 rows · 0.4 ms"), true, {"15 rows · 0.4 ms", StatusTone::Success}},
      {SessionStatus::error("no such table: nope"), true,
       {"✕ Query failed — previous result remains visible: no such table: nope", StatusTone::Danger}},
      {SessionStatus::error("Connection refused"), false, {"✕ Connection refused", StatusTone::Danger}},
  };
  for (const auto& c : cases) EXPECT_EQ(status_row_text(c.status, c.has_result), c.expected) << c.status.text;

  Canvas canvas(400, 30);
  auto ctx = canvas.ctx();
  ctx.scene.fill_rect({0, 0, 400, 30}, canvas.theme.colors.background);
  // The text starts at x = 12, the third argument.
  paint_status_row(ctx, {0, 0, 400, 26}, 12, {"✕ Query failed — previous result remains visible", StatusTone::Danger});
  // Ink in the danger colour's hue (red well above green), starting at x.
  auto reddish = [&](int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < 26; ++y) {
        Color px = pixel(canvas, x, y);
        if (px.r > px.g + 60) ++n;
      }
    return n;
  };
  EXPECT_GT(reddish(12, 120), 20);
  EXPECT_EQ(reddish(0, 12), 0) << "the text starts at x";
}

// With no connection, the text is a fixed placeholder beside "ready".
TEST(StatusDisplay, StatusTextCountsRelationsOverSchemas) {
  Session session;
  EXPECT_EQ(workspace_status_text(session), "No connection  ·  ready");
  ConnectionProfile p;
  p.id = Uuid::random_v4();
  p.name = "Shop";
  p.engine = EngineKind::MySQL;
  p.host = "db.invalid";
  session.sync_connections({p});
  Catalog catalog;
  catalog.schemas.resize(2);
  catalog.schemas[0].tables.resize(3);
  catalog.schemas[1].tables.resize(4);
  // The view in the second schema is counted too: 3 + 4 = 7 relations, shown as "7 tables".
  catalog.schemas[1].tables[0].is_view = true;
  session.install_catalog(std::move(catalog));
  EXPECT_EQ(relation_count(session.catalog()), 7u);
  struct Case {
    SessionStatus status;
    const char* second;
  };
  const Case cases[] = {{SessionStatus::none(), "ready"},
                        {SessionStatus::progress("Running…"), "working…"},
                        {SessionStatus::success("3 rows · 1.0 ms"), "3 rows · 1.0 ms"},
                        {SessionStatus::error("boom"), "error"}};
  // Only the part after the last separator follows the status: progress becomes "working…", an
  // error becomes "error", and a success shows its own text.
  for (const auto& c : cases) {
    session.set_status(c.status);
    EXPECT_EQ(workspace_status_text(session), std::string("Shop  ·  MySQL  ·  7 tables  ·  ") + c.second);
  }
}

// The pill keeps 12 px from the right and bottom edges: 1280 − 12 = 1268 and 1268 − 200 = 1068;
// 800 − 12 = 788 and 788 − 26 = 762.
TEST(StatusDisplay, BubbleSitsBottomRightAndHoverReachesTheEdges) {
  Rect bounds{0, 0, 1280, 800};
  BubbleGeometry g = bubble_geometry(bounds, {200, 26});
  EXPECT_EQ(g.pill, (Rect{1068, 762, 1268, 788}));
  // The hover zone runs 40 px left of the pill and 24 px above it, then on to the window's right
  // and bottom edges.
  EXPECT_EQ(g.hover_zone, (Rect{1028, 738, 1280, 800}));
  // A text wider than the window is cut to the room left, never pushed off the left edge.
  BubbleGeometry narrow = bubble_geometry({0, 0, 300, 800}, {900, 26});
  // A 900 px text in a 300 px window is cut to 12 … 288, keeping the 12 px margin on both sides.
  EXPECT_EQ(narrow.pill.x0, 12);
  EXPECT_EQ(narrow.pill.x1, 288);

  Canvas canvas(400, 100);
  auto ctx = canvas.ctx();
  BubbleGeometry small = bubble_geometry({0, 0, 400, 100}, {150, 26});
  paint_status_bubble(ctx, small.pill, "ready", 0.0);
  // At alpha 0 nothing is drawn, even at the pill's centre.
  EXPECT_EQ(pixel(canvas, small.pill.center().x, small.pill.center().y).a, 0) << "nothing at alpha 0";
  paint_status_bubble(ctx, small.pill, "ready", 1.0);
  // At full alpha the inside of the pill is opaque, while 2 px to its left stays untouched.
  EXPECT_EQ(pixel(canvas, small.pill.x0 + 20, small.pill.y0 + 3).a, 255);
  EXPECT_EQ(pixel(canvas, small.pill.x0 - 2, small.pill.y0 + 3).a, 0);
}

}  // namespace
}  // namespace db_client
