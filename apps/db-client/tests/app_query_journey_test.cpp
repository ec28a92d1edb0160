// The query pane, the connection form, the confirmation, the status bubble and the password
// prompt, driven end to end as a person would (headless_fixture.h): each journey is checked
// through the accessibility tree and the screenshots the script wrote. The server journeys run
// against the shared test servers and end by searching every file the program could have written
// for the typed passwords.
#include <gtest/gtest.h>
#include <fstream>

#include <fmt/format.h>

#include "actions/apply.h"
#include "app/confirm_dialog.h"
#include "app/query_toolbar.h"
#include "doc/workspace_doc.h"
#include "headless_fixture.h"
#include "testing/require_server.h"
#include "vesk_ui/persist.h"

namespace {

using namespace headless;
namespace fs = std::filesystem;
using nlohmann::json;

// Looks up the node with this id and returns its named field. The result is empty when the node is
// missing or the field is not a string, so comparing with an empty text passes for an absent node
// as well as for an empty field.
std::string value_of(const json& tree, std::string_view id, std::string_view field = "value") {
  const json* node = find_id(tree, id);
  if (node == nullptr || !(*node)[std::string(field)].is_string()) return {};
  return (*node)[std::string(field)].get<std::string>();
}

// The centre of a node's bounds, as script coordinates.
std::pair<std::string, std::string> centre_of(const json& tree, std::string_view id) {
  // Bounds are read as [x0, y0, x1, y1]. For example, [90, 200, 610, 400] gives the pair "350",
  // "300". A missing node yields "-1", "-1", which sends the script to a point off the window.
  const json* node = find_id(tree, id);
  if (node == nullptr) return {"-1", "-1"};
  const json& b = (*node)["bounds"];
  return {fmt::format("{}", (b[0].get<double>() + b[2].get<double>()) / 2),
          fmt::format("{}", (b[1].get<double>() + b[3].get<double>()) / 2)};
}

// The divider's value reads "<mode>, <height>", such as "Automatic, 240", and the height is the
// number after the comma and space. With no ", " the result is -1. Text after it that is not a
// number makes std::stod throw.
double divider_height(const json& tree) {
  std::string v = value_of(tree, "db.query-divider");
  auto comma = v.find(", ");
  return comma == std::string::npos ? -1 : std::stod(v.substr(comma + 2));
}

// Every file below `root` whose bytes hold `needle`.
class QueryJourney : public Headless {
 protected:
  // Where the Run and Snippets buttons and the divider are in the demonstration workspace.
  void read_layout() {
    // The script writes layout.json. Every test in this fixture takes its pointer positions from
    // that tree, so this helper must run before points() or centre_of(layout_, …).
    ASSERT_EQ(run("query_layout.script"), 0);
    // Kept for the whole test so later steps can compare against the untouched layout, for example
    // its Automatic divider height.
    layout_ = access("layout.json");
    ASSERT_TRUE(find_id(layout_, "db.query.run"));
  }
  // The confirmation's buttons are not in the layout tree because the dialog is closed when the
  // tree is read. Their centres are computed with layout_confirm for a 1280×800 window instead.
  // They are known before the script starts, and the script opens the dialog itself.
  std::map<std::string, std::string> points() {
    auto [run_x, run_y] = centre_of(layout_, "db.query.run");
    vesk_ui::Rect bounds{0, 0, 1280, 800};
    db_client::ConfirmLayout confirm = db_client::layout_confirm(bounds);
    // The keys are the names the script refers to for each pointer position. Every value is text,
    // because the script takes them as words.
    return {{"RUN_X", run_x},
            {"RUN_Y", run_y},
            {"CANCEL_X", fmt::format("{}", confirm.cancel.center().x)},
            {"CANCEL_Y", fmt::format("{}", confirm.cancel.center().y)},
            {"CONFIRM_X", fmt::format("{}", confirm.run.center().x)},
            {"CONFIRM_Y", fmt::format("{}", confirm.run.center().y)}};
  }
  json layout_;
};

TEST_F(QueryJourney, RunConfirmDismissAndFail) {
  read_layout();
  // No flags and no environment, only the pointer positions for Run, Cancel and the dialog's Run.
  ASSERT_EQ(run("query_run.script", {}, {}, points()), 0);

  json by_key = access("by_key.json");
  // Only the row count is fixed; the text after the " · " separator is not checked.
  EXPECT_TRUE(value_of(by_key, "db.query-results").starts_with("3 rows · ")) << value_of(by_key, "db.query-results");
  EXPECT_EQ(value_of(by_key, "db.query.run", "description"), "Shortcut: Control Enter");

  // Asked, dismissed with Escape, asked again by the Run button, dismissed with Cancel.
  json asked = access("asked.json");
  // A table nothing refers to: the sample's foreign keys hold, and albums has tracks.
  EXPECT_EQ(value_of(asked, "db.confirm.statement"), "DROP TABLE invoices;");
  EXPECT_EQ(value_of(asked, "db.confirm", "description"),
            "Connection: Sample · chinook · in-memory. This cannot be undone by the database client.");
  // This also passes when the status node is absent, because value_of gives an empty text then.
  EXPECT_EQ(value_of(asked, "db.status", "description"), "") << "no status row while asking";
  EXPECT_FALSE(find_id(access("escaped.json"), "db.confirm"));
  EXPECT_TRUE(find_id(access("asked_again.json"), "db.confirm"));
  json narrow = access("asked_narrow.json");
  // This implies a 700-wide window. (700 − 520) / 2 = 90 on the left and 90 + 520 = 610 on the
  // right.
  EXPECT_EQ((*find_id(narrow, "db.confirm"))["bounds"][0], 90.0) << "520 wide, centred";
  EXPECT_EQ((*find_id(narrow, "db.confirm"))["bounds"][2], 610.0);
  json tiny = access("asked_tiny.json");
  // In a 480-wide window the dialog's width is cut down to the window's, from 0 to 480.
  EXPECT_EQ((*find_id(tiny, "db.confirm"))["bounds"][0], 0.0) << "as wide as a window narrower than 520";
  EXPECT_EQ((*find_id(tiny, "db.confirm"))["bounds"][2], 480.0);
  json cancelled = access("cancelled.json");
  EXPECT_FALSE(find_id(cancelled, "db.confirm"));
  // The count still comes from the earlier Control Enter run, so neither dismissal executed the
  // statement.
  EXPECT_TRUE(value_of(cancelled, "db.query-results").starts_with("3 rows")) << "nothing ran";

  // Confirmed with the dialog's Run: the table is gone.
  json dropped = access("dropped.json");
  EXPECT_FALSE(find_id(dropped, "db.confirm"));
  // The DROP returns no grid, so the results show an affected-row count of zero.
  EXPECT_TRUE(value_of(dropped, "db.query-results").starts_with("0 rows affected")) << value_of(dropped, "db.query-results");

  json by_button = access("by_button.json");
  EXPECT_TRUE(value_of(by_button, "db.query-results").starts_with("1 rows · "));

  // The failure keeps the previous grid and says so.
  json failed = access("failed.json");
  // The text still matches the 1 row from by_button.json, so the failed statement left the grid
  // alone.
  EXPECT_TRUE(value_of(failed, "db.query-results").starts_with("1 rows · ")) << "the previous result stays";
  EXPECT_EQ(value_of(failed, "db.status", "description"),
            "✕ Query failed — previous result remains visible: no such table: invoices");
  // The separator is a dot with two spaces on each side, the same as in the connection labels.
  EXPECT_TRUE(value_of(failed, "db.status", "label").ends_with("  ·  error")) << value_of(failed, "db.status", "label");

  // The dialog's Run button paints in the danger colour; the scrim darkens the editor behind it.
  Png shot = png("asked.png");
  // The rectangle is recomputed for the same 1280×800 window. The pixel is sampled 4 in from the
  // top-left corner so the edge of the button does not decide the colour.
  auto run_rect = db_client::layout_confirm({0, 0, 1280, 800}).run;
  EXPECT_TRUE(same_rgb(shot.at(run_rect.x0 + 4, run_rect.y0 + 4), theme_.colors.danger));
  Png clear = png("by_button.png");
  // The tiny tolerance lets equal brightness pass this check. The next line then requires the
  // pixel to differ, so together they demand a real change that is not a brightening.
  EXPECT_LT(shot.at(700, 120).luminance(), clear.at(700, 120).luminance() + 1e-9);
  EXPECT_FALSE(same_rgb(shot.at(700, 120), clear.at(700, 120)));
}

TEST_F(QueryJourney, DividerDragKeysMenuAndSnippets) {
  read_layout();
  // The divider's centre gives the press point. Its y, as a number, is the base for both drag
  // targets.
  auto [div_x, div_y] = centre_of(layout_, "db.query-divider");
  double start = divider_height(layout_);
  double y = std::stod(div_y);
  auto [snippets_x, snippets_y] = centre_of(layout_, "db.query.snippets");
  const json& sb = (*find_id(layout_, "db.query.snippets"))["bounds"];
  // The drag passes y+40 on its way to y+100. ITEM2_Y is the snippets button's bottom + 2 + 28·2 +
  // 14, the middle of the third 28-high row when the list starts 2 below the button. For a bottom
  // of 60 that is 132, and it matches the index-2 checks further down.
  auto points = std::map<std::string, std::string>{
      {"DIV_X", div_x},
      {"DIV_Y", div_y},
      {"DRAG_Y1", fmt::format("{}", y + 40)},
      {"DRAG_Y2", fmt::format("{}", y + 100)},
      {"SNIPPETS_X", snippets_x},
      {"SNIPPETS_Y", snippets_y},
      {"ITEM2_X", fmt::format("{}", sb[0].get<double>() + 40)},
      {"ITEM2_Y", fmt::format("{}", sb[3].get<double>() + 2 + 28 * 2 + 14)}};
  ASSERT_EQ(run("query_divider.script", {}, {}, points), 0);

  // Before any drag the divider is in Automatic mode at the start height.
  EXPECT_TRUE(value_of(layout_, "db.query-divider").starts_with("Automatic, "));
  json dragged = access("dragged.json");
  EXPECT_TRUE(value_of(dragged, "db.query-divider").starts_with("Manual, "));
  // The final height follows the pointer's total offset from the press, +100. The intermediate +40
  // does not add to it.
  EXPECT_DOUBLE_EQ(divider_height(dragged), start + 100);
  // Dragging moves keyboard focus from the SQL editor to the divider, which is why the key steps
  // that follow resize it.
  EXPECT_TRUE(has_state(*find_id(dragged, "db.query-divider"), "focused"));
  EXPECT_FALSE(has_state(*find_id(dragged, "db.editor.sql"), "focused"));
  // 48 is twice the single 24 step seen in incremented.json.
  EXPECT_DOUBLE_EQ(divider_height(access("keys.json")), start + 100 + 48);
  json home = access("home.json");
  EXPECT_TRUE(value_of(home, "db.query-divider").starts_with("Automatic, "));
  // Home returns to Automatic mode and to exactly the height read from the first layout.
  EXPECT_DOUBLE_EQ(divider_height(home), start);
  EXPECT_DOUBLE_EQ(divider_height(access("incremented.json")), start + 24);

  json menu = access("menu.json");
  const json* resize = find_id(menu, "db.query-resize-menu");
  ASSERT_TRUE(resize);
  // The menu's order is fixed, and the keyboard check later relies on the second entry being
  // decrease.
  ASSERT_EQ((*resize)["children"].size(), 3u);
  EXPECT_EQ((*resize)["children"][0]["id"], "db.increase-query-height");
  EXPECT_EQ((*resize)["children"][1]["id"], "db.decrease-query-height");
  EXPECT_EQ((*resize)["children"][2]["id"], "db.reset-query-height");
  json reset = access("reset.json");
  EXPECT_FALSE(find_id(reset, "db.query-resize-menu"));
  // Choosing reset closes the menu and goes back to Automatic mode.
  EXPECT_TRUE(value_of(reset, "db.query-divider").starts_with("Automatic, "));

  // Far below: the editor takes the room there is and the status row and a little of the grid
  // stay; a step back moves the edge at once.
  json far_down = access("far_down.json");
  // After a drag far below, the height is whatever the window allows. It is read back rather than
  // predicted.
  double room = divider_height(far_down);
  const json& status_row = (*find_id(far_down, "db.status"))["bounds"];
  // The status row must end at or above 800 − 8 − 56 = 736, with a tolerance of 1e-6.
  EXPECT_LE(status_row[3].get<double>(), 800 - 8 - 56 + 1e-6);
  // One step up takes 24 from the limited height, not from the far larger drag offset, so the edge
  // moves at once.
  EXPECT_DOUBLE_EQ(divider_height(access("far_down_up.json")), room - 24);
  double low = divider_height(access("far_up.json"));
  EXPECT_GT(low, 0);
  // A drag far above shrinks the editor but never to zero or below; it ends at some height under
  // the automatic one.
  EXPECT_LT(low, start) << "far above stops at three lines";

  EXPECT_TRUE(find_id(access("secondary.json"), "db.query-resize-menu")) << "a secondary press opens it";
  json menu_keys = access("menu_keys.json");
  EXPECT_FALSE(find_id(menu_keys, "db.query-resize-menu"));
  // Down moved to decrease-query-height and Enter chose it, so the height is one 24 step below the
  // start and the menu closed.
  EXPECT_DOUBLE_EQ(divider_height(menu_keys), start - 24) << "Down then Enter chose the second item";

  json snippets = access("snippets.json");
  const json* list = find_id(snippets, "db.snippets-menu");
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["children"].size(), 5u);
  EXPECT_EQ((*list)["children"][2]["label"], "Revenue by customer");
  // Choosing the third entry replaces the editor's text with that snippet's SQL and closes the
  // list.
  EXPECT_EQ(value_of(access("snippet2.json"), "db.editor.sql"), db_client::kSnippets[2].sql);
  EXPECT_FALSE(find_id(access("snippet2.json"), "db.snippets-menu"));
  EXPECT_EQ(value_of(access("snippet4.json"), "db.editor.sql"), db_client::kSnippets[4].sql);

  // The focused divider's grip is painted in the accent colour.
  Png shot = png("dragged.png");
  const json& d = (*find_id(dragged, "db.query-divider"))["bounds"];
  // The centre of the dragged divider's bounds is where its grip is painted.
  double cx = (d[0].get<double>() + d[2].get<double>()) / 2, cy = (d[1].get<double>() + d[3].get<double>()) / 2;
  EXPECT_TRUE(same_rgb(shot.at(cx, cy), theme_.colors.accent));
}

// A SQLite connection through the form, in demo mode (connected at once) and in a workspace
// backed by the shared document (connected when the record comes back from it).
TEST_F(QueryJourney, SqliteConnectionThroughTheForm) {
  // Both modes run the same script. SCOPED_TRACE tags each failure with the mode it came from.
  for (bool demo : {true, false}) {
    SCOPED_TRACE(demo ? "demo" : "document");
    fs::path db = dir_ / (demo ? "demo.db" : "doc.db");
    std::ofstream(db).close();  // until the form offers Create, the form opens an existing file
    std::map<std::string, std::string> points{
        {"OPEN_FORM", demo ? "key ctrl+n" : "action db.new-connection click"}, {"DB_PATH", db.string()}};
    // Only document mode starts with --empty, so its connection goes through the shared document.
    ASSERT_EQ(run("form_sqlite.script", demo ? std::vector<std::string>{} : std::vector<std::string>{"--empty"}, {},
                  points),
              0);
    json form = access("form.json");
    EXPECT_EQ(form["label"], "New database connection");
    EXPECT_EQ(value_of(form, "db.modal.field:name"), "New connection");
    // The port field starts at 5432 before an engine is chosen.
    EXPECT_EQ(value_of(form, "db.modal.field:port"), "5432");
    json sqlite = access("sqlite_form.json");
    EXPECT_TRUE(has_state(*find_id(sqlite, "db.modal.engine:sqlite"), "selected"));
    // Choosing SQLite removes the host field and shows a file-path field holding the prepared
    // file.
    EXPECT_FALSE(find_id(sqlite, "db.modal.field:host"));
    EXPECT_EQ(value_of(sqlite, "db.modal.field:file-path"), db.string());

    json saved = access("saved.json");
    EXPECT_EQ(saved["label"], "Database Client") << "the form closed";
    // Right after saving, the new connection's file has 0 tables. created.json shows 1 after a
    // later step of the script.
    EXPECT_TRUE(value_of(saved, "db.status", "label").starts_with("Local notes  ·  SQLite  ·  0 tables"))
        << value_of(saved, "db.status", "label");
    EXPECT_TRUE(fs::exists(db));
    EXPECT_TRUE(value_of(access("created.json"), "db.status", "label").starts_with("Local notes  ·  SQLite  ·  1 tables"));
    if (!demo) {
      // The record is in the shared document; the form's own texts are in the device's state.
      EXPECT_FALSE(files_holding(dir_ / "workspace", "Local notes").empty());
      EXPECT_FALSE(files_holding(dir_ / "state", db.string()).empty());
    }
  }
}

// The start scenarios show what the README says.
TEST_F(QueryJourney, StartFlagsShowTheirScreens) {
  // One start scenario: a trace label, the command-line flags and the environment variables for
  // that run.
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
  };
  // EXPECT rather than ASSERT keeps the checks after a failed run going, so one scenario's failure
  // shows alongside the others.
  auto run_case = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run("start_flags.script", c.flags, c.env), 0);
  };

  run_case({"--connect", {"--connect"}, {}});
  json form = access("wide.json");
  EXPECT_EQ(form["label"], "New database connection");
  EXPECT_EQ(value_of(form, "db.modal.field:name"), "New connection");
  EXPECT_EQ(value_of(form, "db.modal.field:host"), "localhost");
  EXPECT_TRUE(has_state(*find_id(form, "db.modal.engine:postgres"), "selected"));
  // --connect opens the form with PostgreSQL chosen, localhost filled in and focus in the name
  // field.
  EXPECT_TRUE(has_state(*find_id(form, "db.modal.field:name"), "focused"));

  run_case({"DB_CLIENT_MODAL", {}, {{"DB_CLIENT_MODAL", "1"}}});
  EXPECT_EQ(access("wide.json")["label"], "New database connection");

  run_case({"--confirm", {"--confirm"}, {}});
  EXPECT_EQ(value_of(access("wide.json"), "db.confirm.statement"), "DROP TABLE albums;");
  EXPECT_EQ(value_of(access("narrow.json"), "db.confirm.statement"), "DROP TABLE albums;");

  // This variable opens the confirmation with DELETE FROM tracks, a different statement from the
  // DROP that --confirm shows.
  run_case({"DB_CLIENT_CONFIRM", {}, {{"DB_CLIENT_CONFIRM", ""}}});
  EXPECT_EQ(value_of(access("wide.json"), "db.confirm.statement"), "DELETE FROM tracks");

  run_case({"DB_CLIENT_ERROR", {}, {{"DB_CLIENT_ERROR", "yes"}}});
  json error = access("wide.json");
  EXPECT_EQ(value_of(error, "db.status", "description"),
            "✕ Query failed — previous result remains visible: Connection refused — retry when the server is reachable");
  EXPECT_TRUE(value_of(error, "db.status", "label").ends_with("  ·  error"));

  // The empty scenario reads none of the variables.
  run_case({"--empty with the variables", {"--empty"}, {{"DB_CLIENT_CONFIRM", "1"}, {"DB_CLIENT_ERROR", "1"}}});
  json empty = access("wide.json");
  EXPECT_FALSE(find_id(empty, "db.confirm"));
  EXPECT_TRUE(find_id(empty, "db.new-connection"));
  // The whole tree is searched as text, so the refused-connection message appears nowhere in it.
  EXPECT_EQ(empty.dump().find("Connection refused"), std::string::npos);

  // --status: the bubble is shown (and stays) at the bottom right with the status text.
  run_case({"--status", {"--status"}, {}});
  json status = access("wide.json");
  std::string text = value_of(status, "db.status", "label");
  EXPECT_TRUE(text.starts_with("Sample · chinook  ·  SQLite  ·  7 tables  ·  ")) << text;
  for (const char* shot : {"wide.png", "narrow.png"}) {
    Png p = png(shot);
    // The pill's text is found by counting pixels brighter than 0.3 along the row 25 above the
    // bottom edge, between 200 and 14 in from the right edge.
    int inked = 0;
    for (int x = p.width - 200; x < p.width - 14; ++x)
      if (p.at(x, p.height - 25).luminance() > 0.3) ++inked;
    EXPECT_GT(inked, 20) << shot << ": the pill's text";
  }
  // Without the flag the bubble is not shown at start.
  run_case({"default", {}, {}});
  Png plain = png("wide.png");
  int inked = 0;
  for (int x = plain.width - 200; x < plain.width - 14; ++x)
    if (plain.at(x, plain.height - 25).luminance() > 0.3) ++inked;
  // The same row and span hold no pixel over 0.3 when the bubble is hidden.
  EXPECT_EQ(inked, 0);
  json plain_tree = access("wide.json");
  EXPECT_TRUE(find_id(plain_tree, "db.query-toolbar"));
  EXPECT_EQ(value_of(plain_tree, "db.query.run", "label"), "Run query");
  // The default start shows the toolbar's Run button enabled, not a Stop button.
  EXPECT_FALSE(has_state(*find_id(plain_tree, "db.query.run"), "disabled"));
}

// --- the servers ---------------------------------------------------------------------------

class ServerJourney : public QueryJourney {
 protected:
  // Starts from the query points and adds the server's connection details under the names the
  // server scripts use.
  std::map<std::string, std::string> server_points(const db_client::test_servers::ServerTarget& t) {
    auto p = points();
    p["HOST"] = t.host;
    p["PORT"] = std::to_string(t.port);
    p["DATABASE"] = t.database;
    p["USER"] = t.user;
    p["PASSWORD"] = t.password;
    return p;
  }
  // No file the program could have written holds the password.
  void expect_nowhere_on_disk(const std::string& password) {
    // These are the three directories the program writes under. Its own output streams are checked
    // as well.
    for (const char* where : {"workspace", "state", "home"})
      EXPECT_TRUE(files_holding(dir_ / where, password).empty()) << where;
    for (const char* file : {"stdout.txt", "stderr.txt"})
      EXPECT_EQ(read_text(dir_ / file).find(password), std::string::npos) << file;
  }
};

TEST_F(ServerJourney, PostgresAndMysqlThroughTheFormRunAndStop) {
  using Kind = db_client::test_servers::ServerKind;
  read_layout();
  for (Kind kind : {Kind::PostgreSQL, Kind::MySQL}) {
    SCOPED_TRACE(kind == Kind::MySQL ? "mysql" : "postgres");
    DBC_REQUIRE_SERVER(server, kind);
    auto p = server_points(server);
    // For PostgreSQL the script gets a line starting with #, so the form's default engine chip
    // stays chosen.
    p["ENGINE_CHIP"] = kind == Kind::MySQL ? "action db.modal.engine:mysql click" : "# PostgreSQL is the default";
    // Each engine has its own 30-second sleep statement, so a running query lasts long enough to
    // be stopped.
    p["SLEEP_SQL"] = kind == Kind::MySQL ? "SELECT SLEEP(30)" : "SELECT pg_sleep(30)";
    // Taken before the run so the 45-second bound covers the whole script, including both stops.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run("server_form.script", {"--empty"}, {}, p), 0);

    json form = access("form.json");
    // The tree is dumped as text and searched for the typed password; the field exposes only
    // bullets.
    EXPECT_EQ(form.dump().find(server.password), std::string::npos) << "the tree holds only bullets";
    std::string expected_prefix = kind == Kind::MySQL ? "Warehouse  ·  MySQL  ·  " : "Warehouse  ·  PostgreSQL  ·  ";
    EXPECT_TRUE(value_of(access("connected.json"), "db.status", "label").starts_with(expected_prefix))
        << value_of(access("connected.json"), "db.status", "label");
    json ran = access("ran.json");
    EXPECT_TRUE(value_of(ran, "db.query-results").starts_with("1 rows · ")) << value_of(ran, "db.query-results");

    json stop = access("stop_shown.json");
    EXPECT_EQ(value_of(stop, "db.query.run", "label"), "Stop query");
    EXPECT_FALSE(has_state(*find_id(stop, "db.query.run"), "disabled"));
    EXPECT_EQ(value_of(stop, "db.status", "description"), "Running…");
    Png shot = png("stop_shown.png");
    const json& r = (*find_id(stop, "db.query.run"))["bounds"];
    // While a query runs the button reads Stop query and paints in the danger colour, sampled 4 in
    // from its top-left corner.
    EXPECT_TRUE(same_rgb(shot.at(r[0].get<double>() + 4, r[1].get<double>() + 4), theme_.colors.danger));

    // Stopped by the button, then by Escape: the earlier result stays, the status clears.
    for (const char* file : {"stopped.json", "escaped.json"}) {
      json after = access(file);
      EXPECT_EQ(value_of(after, "db.query.run", "label"), "Run query") << file;
      EXPECT_TRUE(value_of(after, "db.query-results").starts_with("1 rows · ")) << file;
      EXPECT_EQ(value_of(after, "db.status", "description"), "Ready") << file;
    }
    // Two 30-second statements were stopped well before their end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    expect_nowhere_on_disk(server.password);
  }
}

// A connection saved without a password: by the form in this run, and by this device in an
// earlier run (a record already in the shared document). The prompt asks, a wrong password shows
// the server's refusal, the right one connects.
TEST_F(ServerJourney, PasswordPromptWrongThenRight) {
  using Kind = db_client::test_servers::ServerKind;
  // Four journeys: each engine, with the connection either saved by the form or saved beforehand.
  for (Kind kind : {Kind::PostgreSQL, Kind::MySQL}) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", kind == Kind::MySQL ? "mysql" : "postgres", earlier ? "saved earlier" : "form"));
      DBC_REQUIRE_SERVER(server, kind);
      // A fresh workspace for each journey keeps the earlier journey's record out of this one.
      fs::remove_all(dir_ / "workspace");
      fs::create_directories(dir_ / "workspace");
      auto p = server_points(server);
      // A random suffix makes the wrong password unique, so the later disk search cannot match
      // unrelated text by chance.
      const std::string wrong = "not-the-password-" + std::to_string(std::random_device{}());
      p["WRONG"] = wrong;
      db_client::ConnectionProfile profile = db_client::test_servers::server_profile(server, kind, server.database);
      profile.name = "Reporting";
      // The record is written straight into the shared document and flushed, so the program finds
      // it already saved when it starts.
      if (earlier) {
        auto host = vesk_ui::persist::open_dir(dir_ / "workspace", db_client::workspace_open_options());
        ASSERT_TRUE(host) << host.error();
        auto* doc = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(host->get());
        ASSERT_TRUE(db_client::apply_action(db_client::DbAction{db_client::add_connection_action(profile)}, doc->doc()));
        doc->flush();
        // The doubled braces print single braces, giving a Connect operation whose JSON names the
        // saved profile's id.
        p["OPEN_CONNECTION"] =
            fmt::format("typed 1 db_client.operation {{\"Connect\":{{\"connection_id\":\"{}\"}}}}", profile.id.to_string());
      } else {
        // The form path fills name, host, port, database and user and presses Enter. It never sets
        // a password, so the prompt must ask for one.
        p["OPEN_CONNECTION"] = fmt::format(
            "key ctrl+n\nidle 20000\n{}\naction db.modal.field:name set-value Reporting\n"
            "action db.modal.field:host set-value {}\naction db.modal.field:port set-value {}\n"
            "action db.modal.field:database set-value {}\naction db.modal.field:user set-value {}\nkey enter",
            kind == Kind::MySQL ? "action db.modal.engine:mysql click" : "#", server.host, server.port,
            server.database, server.user);
      }
      ASSERT_EQ(run("server_prompt.script", {"--empty"}, {}, p), 0);

      json prompt = access("prompt.json");
      EXPECT_EQ(prompt["label"], "Password for Reporting");
      EXPECT_EQ(prompt["role"], "dialog");
      EXPECT_TRUE(find_id(prompt, "db.password.field"));
      EXPECT_TRUE(find_id(prompt, "db.password.connect"));
      EXPECT_TRUE(find_id(prompt, "db.password.cancel"));
      // The first prompt's description must not mention a failure, because no password has been
      // tried yet.
      EXPECT_EQ(prompt["description"].get<std::string>().find("failed"), std::string::npos)
          << "nothing was refused yet: " << prompt["description"];

      json refused = access("refused.json");
      EXPECT_EQ(refused["label"], "Password for Reporting");
      std::string why = refused["description"].get<std::string>();
      // Each engine's own refusal text appears in the prompt's description.
      EXPECT_NE(why.find(kind == Kind::MySQL ? "Access denied for user" : "password authentication failed"),
                std::string::npos)
          << why;
      std::string bullets;
      // One bullet per typed character. The wrong password is ASCII, so its size equals its
      // character count.
      for (std::size_t i = 0; i < wrong.size(); ++i) bullets += "•";
      EXPECT_EQ(value_of(refused, "db.password.field"), bullets) << "only as many bullets as typed";
      EXPECT_EQ(refused.dump().find(wrong), std::string::npos);

      json in = access("in.json");
      EXPECT_EQ(in["label"], "Database Client") << "the prompt closed";
      EXPECT_TRUE(value_of(in, "db.status", "label").starts_with("Reporting  ·  ")) << value_of(in, "db.status", "label");
      EXPECT_TRUE(value_of(access("ran.json"), "db.query-results").starts_with("1 rows · "));
      // Both the right and the wrong password are searched for, in every directory and in both
      // output files.
      expect_nowhere_on_disk(server.password);
      expect_nowhere_on_disk(wrong);
    }
  }
}

}  // namespace
