// The db-client program end to end, without a window (headless_fixture.h): the demonstration
// workspace, the sidebar's breakpoint, the data view, the empty workspace, sorting, the
// operations through typed actions and the command palette.
#include <gtest/gtest.h>
#include <fstream>

#include "actions/apply.h"
#include "doc/workspace_doc.h"
#include "headless_fixture.h"
#include "vesk_ui/persist.h"

namespace {

using namespace headless;

// Runs the default sample workspace and reads the query view from its dump. The results value
// reads like "8 rows · …", so finding " rows · " and not starting with "0 rows" means the sample
// statement returned rows into the grid.
TEST_F(Headless, DemoShowsSampleResultInGrid) {
  ASSERT_EQ(run("demo.script"), 0);
  json tree = access("demo.json");
  EXPECT_EQ(tree["label"], "Database Client");
  const json* results = find_id(tree, "db.query-results");
  ASSERT_TRUE(results);
  std::string value = (*results)["value"].get<std::string>();
  EXPECT_NE(value.find(" rows · "), std::string::npos) << value;
  EXPECT_FALSE(value.starts_with("0 rows")) << value;
  const json* query_tab = find_id(tree, "db.tab:query");
  ASSERT_TRUE(query_tab);
  EXPECT_TRUE(has_state(*query_tab, "selected"));
  EXPECT_FALSE(find_id(tree, "db.sidebar.toggle"));  // wide and shown: no toggle

  // The default window is 1280 by 800. At that width the sidebar is shown, so a point at x 100
  // near the bottom falls on its fill.
  Png shot = png("demo.png");
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 800);
  EXPECT_TRUE(same_rgb(shot.at(100, 700), palette_.sidebar_fill));
  // Bounds are [x0, y0, x1, y1] in window pixels. The header band is sampled 3 pixels inside the
  // grid's top-right corner.
  auto b = (*results)["bounds"];
  double x0 = b[0], y0 = b[1], x1 = b[2];
  // The header band and some text in the first rows.
  EXPECT_TRUE(same_rgb(shot.at(x1 - 3, y0 + 3), palette_.header_fill));
  // Scans three 26-pixel rows starting 32 pixels below the grid's top, 290 pixels wide from x0 +
  // 10, which is about 22,620 pixels. Only pixels both off the background and brighter than 0.2
  // luminance count, so more than 100 of them shows text was drawn there.
  int inked = 0;
  for (double y = y0 + 32; y < y0 + 32 + 26 * 3; ++y)
    for (double x = x0 + 10; x < x0 + 300; ++x)
      if (!same_rgb(shot.at(x, y), palette_.background) && shot.at(x, y).luminance() > 0.2) ++inked;
  EXPECT_GT(inked, 100);
}

// 819 is one pixel under the 820 of the next test, where the sidebar starts shown. Here it starts
// hidden behind an unpressed toggle, so x 600 shows the plain background and x 100 lacks the
// sidebar fill.
TEST_F(Headless, NarrowSidebarTogglesAndScrimHides) {
  ASSERT_EQ(run("sidebar_narrow.script", {}, {{"VESK_WINDOW_SIZE", "819x800"}}), 0);
  json hidden = access("hidden.json");
  const json* toggle = find_id(hidden, "db.sidebar.toggle");
  ASSERT_TRUE(toggle);
  EXPECT_FALSE(has_state(*toggle, "pressed"));
  Png h = png("hidden.png");
  EXPECT_TRUE(same_rgb(h.at(600, 700), palette_.background));
  EXPECT_FALSE(same_rgb(h.at(100, 700), palette_.sidebar_fill));

  // Once opened, the toggle is pressed and the sidebar paints at x 100 over the content.
  json shown = access("shown.json");
  ASSERT_TRUE(find_id(shown, "db.sidebar.toggle"));
  EXPECT_TRUE(has_state(*find_id(shown, "db.sidebar.toggle"), "pressed"));
  Png s = png("shown.png");
  EXPECT_TRUE(same_rgb(s.at(100, 700), palette_.sidebar_fill));
  // The scrim darkens the content beside the overlaid sidebar.
  EXPECT_LT(s.at(600, 700).luminance(), palette_.background.luminance());

  // After the script closes the sidebar, both sample points and the toggle's state return to those
  // of hidden.json.
  Png c = png("closed.png");
  EXPECT_TRUE(same_rgb(c.at(600, 700), palette_.background));
  EXPECT_FALSE(same_rgb(c.at(100, 700), palette_.sidebar_fill));
  json closed = access("closed.json");
  ASSERT_TRUE(find_id(closed, "db.sidebar.toggle"));
  EXPECT_FALSE(has_state(*find_id(closed, "db.sidebar.toggle"), "pressed"));
}

// At exactly 820 pixels the wide layout applies: the sidebar is shown and no toggle node exists.
TEST_F(Headless, BreakpointWidthStartsShownAndToggles) {
  ASSERT_EQ(run("sidebar_wide.script", {}, {{"VESK_WINDOW_SIZE", "820x800"}}), 0);
  EXPECT_FALSE(find_id(access("shown.json"), "db.sidebar.toggle"));
  EXPECT_TRUE(same_rgb(png("shown.png").at(100, 700), palette_.sidebar_fill));
  // Hidden in the wide layout: the content takes the whole width, without a scrim.
  json hidden = access("hidden.json");
  ASSERT_TRUE(find_id(hidden, "db.sidebar.toggle"));
  Png h = png("hidden.png");
  EXPECT_FALSE(same_rgb(h.at(100, 700), palette_.sidebar_fill));
  // A workspace left edge of 0 shows the content moved into the space the sidebar had, rather than
  // being covered by it.
  const json* workspace = find_id(hidden, "db.workspace");
  ASSERT_TRUE(workspace);
  EXPECT_EQ((*workspace)["bounds"][0], 0.0);
  // Shown again in the wide layout, the toggle node disappears once more.
  EXPECT_FALSE(find_id(access("again.json"), "db.sidebar.toggle"));
}

// The two environment variables pick the table and the starting tab. The caption follows
// "schema.table   ·   rows first–last of total", here 1–15 of 15.
TEST_F(Headless, DataViewShowsCaptionAndRows) {
  ASSERT_EQ(run("data_view.script", {}, {{"DB_CLIENT_TABLE", "tracks"}, {"DB_CLIENT_TAB", "data"}}), 0);
  json tree = access("data.json");
  const json* caption = find_id(tree, "db.data-caption");
  ASSERT_TRUE(caption);
  EXPECT_EQ((*caption)["label"], "main.tracks   ·   rows 1–15 of 15");
  const json* rows = find_id(tree, "db.data-rows");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)["value"], "15 rows");
  EXPECT_TRUE(has_state(*find_id(tree, "db.tab:data"), "selected"));
  // Every other row carries the stripe: rows 1 and 2 differ in their empty right part.
  Png shot = png("data.png");
  auto b = (*rows)["bounds"];
  double x0 = b[0], y0 = b[1];
  int inked = 0;
  // Samples every second pixel row across 15 rows of 26 pixels, 190 pixels wide. More than 200
  // pixels brighter than 0.2 luminance requires painted text in the rows.
  for (double y = y0 + 32; y < y0 + 32 + 26 * 15; y += 2)
    for (double x = x0 + 10; x < x0 + 200; ++x)
      if (shot.at(x, y).luminance() > 0.2) ++inked;
  EXPECT_GT(inked, 200);
}

// --empty starts the program on a workspace holding no connection.
TEST_F(Headless, EmptyWorkspaceShowsEmptyState) {
  ASSERT_EQ(run("empty.script", {"--empty"}), 0);
  json tree = access("empty.json");
  std::string dump = tree.dump();
  EXPECT_NE(dump.find("No connection yet"), std::string::npos);
  EXPECT_TRUE(find_id(tree, "db.new-connection"));
  EXPECT_FALSE(find_id(tree, "db.query-results"));
  // The header and tabs still paint, but the empty state's node is all there is to reach.
  EXPECT_FALSE(find_id(tree, "db.tab:query"));
  // The root node itself is the empty state, labelled with its text.
  EXPECT_EQ(tree["label"], "No connection yet");
  Png shot = png("empty.png");
  // The point (400, 10) lies in the header band, which still paints above the empty state.
  EXPECT_TRUE(same_rgb(shot.at(400, 10), palette_.header_fill));
}

TEST_F(Headless, HeaderPressesSortAscendingDescendingAscending) {
  ASSERT_EQ(run("sort_header.script"), 0);
  // Returns an empty string when the node or its description is missing, so an absent sort shows
  // as a failed comparison instead of a JSON type error.
  auto description = [&](const std::string& file) {
    json tree = access(file);
    const json* node = find_id(tree, "db.query-results");
    return node && (*node)["description"].is_string() ? (*node)["description"].get<std::string>() : std::string();
  };
  // Three header presses cycle ascending, descending, ascending, with no unsorted step between
  // them.
  EXPECT_EQ(description("sort1.json"), "Sorted by album, ascending");
  EXPECT_EQ(description("sort2.json"), "Sorted by album, descending");
  EXPECT_EQ(description("sort3.json"), "Sorted by album, ascending");
  // The header itself says how it sorts, and sits where the grid paints it.
  json tree = access("sort2.json");
  const json* header = find_id(tree, "db.query-results.column:0");
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["label"], "album");
  EXPECT_EQ((*header)["value"], "descending");
  const json* grid = find_id(tree, "db.query-results");
  // The header's top edge equals the grid's top edge, so the header node sits where the grid
  // paints its header band.
  EXPECT_EQ((*header)["bounds"][1], (*grid)["bounds"][1]);
  // Only the sorted column carries a value; column 1's value is null.
  EXPECT_TRUE((*find_id(tree, "db.query-results.column:1"))["value"].is_null());
}

// The automation's typed, poll and wait-idle commands against a workspace whose document holds
// one SQLite connection: connect, a refused second invocation, a query polled to its end, its
// export answered with pick-save, a failing statement, and the immediate and unhandled answers.
TEST_F(Headless, OperationsThroughTypedActionsPollAndExport) {
  // The connection is written into the workspace folder before the program starts, so the script
  // can address it by its id.
  db_client::ConnectionProfile local = db_client::new_profile("Local", db_client::EngineKind::SQLite);
  local.file_path = (dir_ / "local.db").string();
  std::ofstream(local.file_path).close();  // a saved record opens an existing file; only the form's Create makes one
  {
    // The inner block ends the host's lifetime after the flush, before run() starts the program on
    // the same folder.
    auto host = vesk_ui::persist::open_dir(dir_ / "workspace", db_client::workspace_open_options());
    ASSERT_TRUE(host) << host.error();
    auto* doc = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(host->get());
    // apply_action's result is tested as a boolean; a false result stops the test here.
    ASSERT_TRUE(db_client::apply_action(db_client::DbAction{db_client::add_connection_action(local)}, doc->doc()));
    doc->flush();
  }
  fs::path out = dir_ / "exported.csv";
  // The script's CONNECTION_ID and OUT_PATH placeholders are replaced with the generated id and
  // the CSV path.
  ASSERT_EQ(run("operations.script", {"--empty"}, {},
                {{"CONNECTION_ID", local.id.to_string()}, {"OUT_PATH", out.string()}}),
            0);
  // The replies in the script's order. A second typed invocation is refused while the first runs,
  // and a poll may report no news before completion. The misspelt SELEC fails with the engine's
  // syntax error. An unknown connection id is refused, and an action nothing handles answers
  // not-handled.
  EXPECT_EQ(read_text(dir_ / "stdout.txt"),
            "typed started\n"
            "typed failed: another database operation is already running\n"
            "poll completed flag=1\n"
            "typed started\n"
            "poll completed flag=0\n"
            "typed started\n"
            "poll no-news\n"
            "poll completed flag=0\n"
            "typed started\n"
            "poll failed db_client.operation_failed: near \"SELEC\": syntax error flag=0\n"
            "typed failed: invalid database connection id\n"
            "typed not-handled\n"
            "poll no-news\n");
  // Every CSV field is quoted. The value starting with '=' is written with a leading apostrophe,
  // and the comma inside "a,b" stays within its quotes.
  EXPECT_EQ(read_text(out), "\"n\",\"formula\",\"pair\"\n\"1\",\"'=2+2\",\"a,b\"\n");
}

// ---- the command palette, driven by the keyboard alone --------------------------------------

const json* palette_of(const json& tree) { return find_id(tree, "vesk.palette"); }
// Palette rows are numbered from 0 in their ids; these helpers return null for an index past the
// last row.
const json* result_of(const json& tree, int n) { return find_id(tree, "vesk.palette.result:" + std::to_string(n)); }
const json* action_of(const json& tree, int n) { return find_id(tree, "vesk.palette.action:" + std::to_string(n)); }
// An absent node or a non-string member yields an empty string, so callers can compare without
// checking first.
std::string text_of(const json* node, const char* member) {
  return node && (*node)[member].is_string() ? (*node)[member].get<std::string>() : std::string();
}
std::vector<std::string> result_labels(const json& tree) {
  std::vector<std::string> out;
  // Stops at the first missing index, so a gap in the numbering ends the list early.
  for (int i = 0; const json* r = result_of(tree, i); ++i) out.push_back(text_of(r, "label"));
  return out;
}

// A workspace document holding one saved SQLite connection, "Local".
void add_local_connection(const fs::path& dir) {
  // ASSERT inside a void helper returns only from this function, so on failure the calling test
  // goes on.
  db_client::ConnectionProfile local = db_client::new_profile("Local", db_client::EngineKind::SQLite);
  local.file_path = (dir / "music.db").string();
  std::ofstream(local.file_path).close();  // a saved record opens an existing file; only the form's Create makes one
  auto host = vesk_ui::persist::open_dir(dir / "workspace", db_client::workspace_open_options());
  ASSERT_TRUE(host) << host.error();
  auto* doc = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(host->get());
  ASSERT_TRUE(db_client::apply_action(db_client::DbAction{db_client::add_connection_action(local)}, doc->doc()));
  // Flushing writes the document to the folder, so the program started afterwards finds "Local".
  doc->flush();
}

// After typing "trac", the tracks table is result 1, not 0. Choosing it closes the palette and
// opens the data tab on main.tracks with its 15 rows.
TEST_F(Headless, PaletteFindsTheTracksTableByTypingAndBrowsesIt) {
  ASSERT_EQ(run("palette_browse.script"), 0);
  json open = access("open.json");
  const json* palette = palette_of(open);
  ASSERT_TRUE(palette);
  EXPECT_TRUE(has_state(*palette, "modal"));
  const json* query = find_id(open, "vesk.palette.query");
  ASSERT_TRUE(query);
  EXPECT_TRUE(has_state(*query, "focused"));
  EXPECT_EQ(text_of(result_of(open, 0), "label"), "Run SQL");  // the commands, before anything is typed

  json results = access("results.json");
  EXPECT_EQ(text_of(find_id(results, "vesk.palette.query"), "value"), "trac");
  const json* tracks = result_of(results, 1);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(text_of(tracks, "label"), "tracks");
  EXPECT_EQ(text_of(tracks, "description"), "main.tracks");
  EXPECT_EQ(text_of(tracks, "value"), "Table");

  json browsed = access("browsed.json");
  EXPECT_FALSE(palette_of(browsed));
  EXPECT_TRUE(has_state(*find_id(browsed, "db.tab:data"), "selected"));
  EXPECT_TRUE(text_of(find_id(browsed, "db.data-caption"), "label").starts_with("main.tracks")) << browsed.dump();
  EXPECT_EQ(text_of(find_id(browsed, "db.data-rows"), "value"), "15 rows");

  // Painted above the view: the panel's own ground inside it, the view dimmed around it.
  Png shot = png("open.png");
  // The bounds end at (x1, y1). The point 20 by 8 pixels inside that corner shows the panel's
  // ground, while x 100 outside the panel is darker than the undimmed sidebar.
  auto b = (*palette)["bounds"];
  double x1 = b[2], y1 = b[3];
  EXPECT_TRUE(same_rgb(shot.at(x1 - 20, y1 - 8), vesk_ui::chrome::shell(theme_).panel_ground));
  EXPECT_LT(shot.at(100, 700).luminance(), palette_.sidebar_fill.luminance());
}

// The palette first asks for the statement, prefilled with "SELECT …", then asks for confirmation.
// Until confirmed, the grid still holds the sample's 8 rows; afterwards it holds 3.
TEST_F(Headless, PaletteRunsSqlAskingForTheStatementAndBeforeRunningIt) {
  ASSERT_EQ(run("palette_run_sql.script"), 0);
  json parameter = access("parameter.json");
  const json* field = find_id(parameter, "vesk.palette.parameter");
  ASSERT_TRUE(field);
  EXPECT_EQ(text_of(field, "label"), "SQL query");
  EXPECT_EQ(text_of(field, "value"), "SELECT …");
  EXPECT_TRUE(has_state(*field, "focused"));
  json confirm = access("confirm.json");
  EXPECT_EQ(text_of(find_id(confirm, "vesk.palette.confirm"), "label"), "Run SQL");
  EXPECT_TRUE(text_of(find_id(confirm, "db.query-results"), "value").starts_with("8 rows"));  // not run yet
  json ran = access("ran.json");
  EXPECT_FALSE(palette_of(ran));
  EXPECT_TRUE(text_of(find_id(ran, "db.query-results"), "value").starts_with("3 rows · ")) << ran.dump();
}

// Two runs share dir_. The second program finds the query the first one saved, reading it from the
// workspace folder, and lists it as asking before it runs.
TEST_F(Headless, PaletteSavesTheEditorTextAndASecondInstanceFindsIt) {
  ASSERT_EQ(run("palette_save_query.script"), 0);
  json name = access("name.json");
  const json* field = find_id(name, "vesk.palette.parameter");
  EXPECT_EQ(text_of(field, "label"), "Query name");
  EXPECT_EQ(text_of(field, "value"), "Saved query");
  EXPECT_FALSE(palette_of(access("saved.json")));

  // Another process on the same workspace folder.
  ASSERT_EQ(run("palette_find_saved.script"), 0);
  json found = access("found.json");
  const json* saved = result_of(found, 0);
  ASSERT_TRUE(saved) << found.dump();
  EXPECT_EQ(text_of(saved, "label"), "Top albums");
  EXPECT_EQ(text_of(saved, "description"), "Collaborative saved query");
  EXPECT_EQ(text_of(saved, "value"), "Saved query, asks before running");
}

// The connection is saved before start and the program runs --empty, so "Local" is the only
// result. After the rename, a search finds "Reports" and the old name finds nothing.
TEST_F(Headless, PaletteRenamesAConnectionWhichIsThenFoundByItsNewNameOnly) {
  add_local_connection(dir_);
  ASSERT_EQ(run("palette_rename.script", {"--empty"}), 0);
  EXPECT_EQ(result_labels(access("before.json")), (std::vector<std::string>{"Local"}));
  json actions = access("actions.json");
  EXPECT_EQ(text_of(action_of(actions, 0), "label"), "Connect");
  EXPECT_EQ(text_of(action_of(actions, 1), "label"), "Remove saved connection");
  EXPECT_EQ(text_of(action_of(actions, 2), "label"), "Rename");
  json rename = access("rename.json");
  EXPECT_EQ(text_of(find_id(rename, "vesk.palette.parameter"), "label"), "Connection name");
  EXPECT_EQ(text_of(find_id(rename, "vesk.palette.parameter"), "value"), "Local");
  EXPECT_EQ(result_labels(access("new_name.json")), (std::vector<std::string>{"Reports"}));
  EXPECT_TRUE(result_labels(access("old_name.json")).empty());
}

// Roll back is the third transaction action and is marked as asking first. Once confirmed, the
// palette closes and the last result starts with 0 rows.
TEST_F(Headless, PaletteRollsBackATransactionAndTheRowIsGone) {
  ASSERT_EQ(run("palette_transaction.script"), 0);
  EXPECT_TRUE(text_of(find_id(access("inserted.json"), "db.query-results"), "value").starts_with("1 rows · "));
  json transaction = access("transaction.json");
  EXPECT_EQ(text_of(action_of(transaction, 0), "label"), "Begin transaction");
  EXPECT_EQ(text_of(action_of(transaction, 2), "label"), "Roll back transaction");
  EXPECT_EQ(text_of(action_of(transaction, 2), "value"), "asks before running");
  EXPECT_EQ(text_of(find_id(access("rollback.json"), "vesk.palette.confirm"), "label"), "Roll back transaction");
  json after = access("after.json");
  EXPECT_FALSE(palette_of(after));
  EXPECT_TRUE(text_of(find_id(after, "db.query-results"), "value").starts_with("0 rows · ")) << after.dump();
}

TEST_F(Headless, PaletteExportsTheCurrentResultToCsv) {
  fs::path out = dir_ / "result.csv";
  ASSERT_EQ(run("palette_export.script", {}, {}, {{"OUT_PATH", out.string()}}), 0);
  EXPECT_EQ(text_of(action_of(access("actions.json"), 1), "label"), "Export CSV");
  EXPECT_FALSE(palette_of(access("exported.json")));
  std::string csv = read_text(out);
  EXPECT_TRUE(csv.starts_with("\"album\",\"artist\",\"rating\",\"release_date\"\n")) << csv;
  // Nine newlines: the header line plus the sample's 8 rows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9);  // the header and the 8 rows
}

// The first history entry is the sample's 8-row run and is marked local only. Running it again
// after confirmation adds a second entry, so both Query 1 and Query 2 are listed.
TEST_F(Headless, PaletteRunsAHistoryEntryAgain) {
  ASSERT_EQ(run("palette_history.script"), 0);
  json before = access("before.json");
  const json* entry = result_of(before, 0);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(text_of(entry, "label").starts_with("Query 1 · 8 rows · ")) << before.dump();
  EXPECT_EQ(text_of(entry, "description"), "Local only — never shared with collaborators");
  EXPECT_EQ(text_of(find_id(access("confirm.json"), "vesk.palette.confirm"), "label"), "Run historical query");
  int entries = 0;
  for (const auto& label : result_labels(access("after.json")))
    if (label.starts_with("Query 1 · ") || label.starts_with("Query 2 · ")) ++entries;
  EXPECT_EQ(entries, 2);
}

// With no connection, Run SQL is listed first but disabled with its reason. Choosing it anyway
// leaves the palette open, showing the same reason as a notice.
TEST_F(Headless, PaletteShowsRunSqlUnavailableWithItsReasonBeforeAConnection) {
  ASSERT_EQ(run("palette_unavailable.script", {"--empty"}), 0);
  for (const char* file : {"listed.json", "refused.json"}) {
    json tree = access(file);
    const json* run_sql = result_of(tree, 0);
    ASSERT_TRUE(run_sql) << file;
    EXPECT_EQ(text_of(run_sql, "label"), "Run SQL");
    EXPECT_EQ(text_of(run_sql, "description"), "Open a saved connection before running SQL");
    EXPECT_TRUE(has_state(*run_sql, "disabled"));
  }
  json refused = access("refused.json");
  EXPECT_TRUE(palette_of(refused));  // still open, saying why
  EXPECT_EQ(text_of(find_id(refused, "vesk.palette.notice"), "label"), "Open a saved connection before running SQL");
}

TEST_F(Headless, PaletteFitsANarrowWindow) {
  ASSERT_EQ(run("palette_narrow.script"), 0);
  json parameter = access("parameter.json");
  const json* palette = palette_of(parameter);
  ASSERT_TRUE(palette);
  auto b = (*palette)["bounds"];
  // The window is 700 pixels wide, as the screenshot's width confirms. 8 and 692 leave an 8-pixel
  // margin on each side, and the parameter field must end inside the panel.
  EXPECT_GE(b[0].get<double>(), 8.0);
  EXPECT_LE(b[2].get<double>(), 692.0);
  const json* field = find_id(parameter, "vesk.palette.parameter");
  ASSERT_TRUE(field);
  EXPECT_LE((*field)["bounds"][2].get<double>(), b[2].get<double>());
  EXPECT_EQ(png("results.png").width, 700);
}

}  // namespace
