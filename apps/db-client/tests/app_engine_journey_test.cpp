// One person's whole session on each engine, in one run of the program (engine_journey.script):
// a connection saved by the companion is opened from the sidebar, the tree, the data and the
// structure of a table are browsed, a statement is run, sorted and exported, a destructive one is
// dismissed and then confirmed, a long one is stopped, a history entry runs again, a query is
// saved, a connection is added through the form, the palette browses the table, and the table is
// dropped. Every step is read back from the accessibility tree. The server journeys use a table
// of their own and drop it even when a step fails.
#include <gtest/gtest.h>
#include <fstream>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/confirm_dialog.h"
#include "headless_fixture.h"
#include "testing/require_server.h"

namespace {

using namespace headless;
namespace fs = std::filesystem;
using nlohmann::json;
using Kind = db_client::test_servers::ServerKind;

std::string result_label(const json& tree, int i) { return field(tree, fmt::format("vesk.palette.result:{}", i), "label"); }

// Every file below `root` whose bytes hold `needle`.
// What differs from one engine to the next.
struct Target {
  std::string engine_label;  // as the status row names it
  std::string profile;       // the companion's profile flags
  std::string password;      // empty: none asked for
  std::string schema;
  std::string slow_sql;
  bool slow_asks = false;    // the guard asks before the slow statement
  bool schema_starts_open = false;
  std::string index_rows;    // the structure view's index count
};

class EngineJourney : public Headless {
 protected:
  void TearDown() override {
    // Whatever step failed, the shared server keeps no table of ours.
    if (target_ && !target_->password.empty()) companion_query(fmt::format("DROP TABLE IF EXISTS {}", table_), false);
    Headless::TearDown();
  }

  // `db-client-cli query` on the target; the password only through its environment variable.
  std::string companion_query(const std::string& sql, bool must_succeed = true) {
    fs::path out = dir_ / "companion.txt";
    std::string cmd = (target_->password.empty() ? std::string() : "DB_CLIENT_PASSWORD=" + shell_quoted(target_->password) + " ") +
                      shell_quoted(kCli) + " query " + target_->profile + " -- " + shell_quoted(sql) + " >" +
                      shell_quoted(out.string()) + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (must_succeed && rc != 0) ADD_FAILURE() << sql << ": " << read_text(out);
    return read_text(out);
  }

  static Target server_target(Kind kind, const db_client::test_servers::ServerTarget& s) {
    Target t;
    bool mysql = kind == Kind::MySQL;
    t.engine_label = mysql ? "MySQL" : "PostgreSQL";
    t.profile = fmt::format("--engine {} --host {} --port {} --user {} --database {}", mysql ? "mysql" : "postgres",
                            shell_quoted(s.host), s.port, shell_quoted(s.user), shell_quoted(s.database));
    t.password = s.password;
    t.schema = mysql ? s.database : "public";
    t.slow_sql = mysql ? "SELECT SLEEP(30)" : "SELECT pg_sleep(30)";
    t.index_rows = "2 rows";  // the primary key's index and ours
    return t;
  }

  void journey(Target target) {
    target_ = target;
    table_ = fmt::format("jt_{:x}", std::random_device{}());
    const std::string& t = table_;
    const bool server = !target.password.empty();
    for (const std::string& sql :
         {fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, qty INTEGER)", t),
          fmt::format("CREATE INDEX {}_name ON {} (name)", t, t),
          fmt::format("INSERT INTO {} (id, name, qty) VALUES (1, 'pear', 3), (2, 'apple', 7), (3, 'fig', 1)", t)})
      companion_query(sql);
    const std::string conn = workspace_cli("add --name Journey " + target.profile);
    ASSERT_EQ(conn.size(), 36u) << conn;

    fs::path csv = dir_ / "result.csv";
    fs::path scratch = dir_ / "scratch.db";
    std::ofstream(scratch).close();  // until the form offers Create, the form opens an existing file
    std::map<std::string, std::string> p{
        {"{CONN_ID}", conn},
        {"{TABLE}", t},
        {"{SCHEMA}", target.schema},
        {"{OUT_PATH}", csv.string()},
        {"{SCRATCH_DB}", scratch.string()},
        {"{SLOW_SQL}", target.slow_sql},
        {"{SLOW_CONFIRM}", target.slow_asks ? "key ctrl+enter" : "# runs at once"},
        {"{OPEN_SCHEMA}", target.schema_starts_open ? "# open already" : "action db.schema:" + target.schema + " click"},
        {"{PASSWORD_STEP}", server ? "access prompt.json\naction db.password.field set-value " + target.password + "\nkey enter"
                                   : "# no password"}};
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run("engine_journey.script", {"--empty"}, {}, p), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("journey on %s: %.2f s\n", target.engine_label.c_str(), seconds);
    RecordProperty("seconds", fmt::format("{:.2f}", seconds));

    const std::string conn_id = "db.connection:" + conn;
    const std::string table_id = "db.table:" + target.schema + std::string(1, '\0') + t;
    const std::string status_prefix = "Journey  ·  " + target.engine_label + "  ·  ";

    // The saved connection, not yet open; nothing to run on.
    json start = access("start.json");
    EXPECT_EQ(field(start, conn_id, "label"), "Journey");
    EXPECT_FALSE(has_state(*find_id(start, conn_id), "selected"));
    EXPECT_TRUE(has_state(*find_id(start, "db.query.run"), "disabled"));

    if (server) {
      json prompt = access("prompt.json");
      EXPECT_EQ(prompt["label"], "Password for Journey") << "a password the window does not hold is asked for";
    }
    json connected = access("connected.json");
    EXPECT_EQ(connected["label"], "Database Client") << "no dialog left open";
    EXPECT_TRUE(has_state(*find_id(connected, conn_id), "selected"));
    EXPECT_TRUE(field(connected, "db.status", "label").starts_with(status_prefix)) << field(connected, "db.status", "label");
    ASSERT_TRUE(find_id(connected, "db.schema:" + target.schema)) << connected.dump();

    json selected = access("selected.json");
    ASSERT_TRUE(find_id(selected, table_id)) << "the schema opened onto the table";
    EXPECT_TRUE(has_state(*find_id(selected, table_id), "selected"));

    json data = access("data.json");
    EXPECT_TRUE(has_state(*find_id(data, "db.tab:data"), "selected"));
    EXPECT_EQ(field(data, "db.data-caption", "label"), target.schema + "." + t + "   ·   rows 1–3 of 3");
    EXPECT_EQ(field(data, "db.data-rows"), "3 rows");
    EXPECT_EQ(child_labels(data, "db.data-rows"), (std::vector<std::string>{"id", "name", "qty"}));
    json data_sorted = access("data_sorted.json");
    EXPECT_EQ(field(data_sorted, "db.data-rows", "description"), "Sorted by qty, ascending");
    EXPECT_EQ(field(data_sorted, "db.data-rows.column:2"), "ascending");

    json structure = access("structure.json");
    EXPECT_EQ(field(structure, "db.structure.title", "label"), t + "   (3 columns, 3 rows)");
    EXPECT_EQ(field(structure, "db.structure.columns"), "3 rows");
    EXPECT_EQ(field(structure, "db.structure.keys"), "1 rows");
    EXPECT_EQ(field(structure, "db.structure.indexes"), target.index_rows);

    json ran = access("ran.json");
    EXPECT_TRUE(field(ran, "db.query-results").starts_with("3 rows · ")) << field(ran, "db.query-results");
    EXPECT_EQ(child_labels(ran, "db.query-results"), (std::vector<std::string>{"name", "qty"}));
    EXPECT_TRUE(has_state(*find_id(ran, "db.editor.sql"), "focused"));
    json sorted = access("sorted.json");
    EXPECT_EQ(field(sorted, "db.query-results", "description"), "Sorted by qty, descending");

    // The export writes the result in its own order, whatever the grid's sort.
    json exported = access("exported.json");
    EXPECT_FALSE(find_id(exported, "vesk.palette"));
    EXPECT_EQ(field(exported, "db.status", "description"), "Exported 3 rows to " + csv.string());
    EXPECT_EQ(read_text(csv), "\"name\",\"qty\"\n\"pear\",\"3\"\n\"apple\",\"7\"\n\"fig\",\"1\"\n");

    json asked = access("asked.json");
    EXPECT_EQ(field(asked, "db.confirm.statement"), fmt::format("DELETE FROM {} WHERE qty < 2", t));
    EXPECT_TRUE(field(asked, "db.confirm", "description").starts_with("Connection: Journey · "));
    json dismissed = access("dismissed.json");
    EXPECT_FALSE(find_id(dismissed, "db.confirm"));
    EXPECT_TRUE(field(dismissed, "db.query-results").starts_with("3 rows · ")) << "nothing ran";
    EXPECT_TRUE(field(access("deleted.json"), "db.query-results").starts_with("1 rows affected · "));

    json running = access("running.json");
    EXPECT_EQ(field(running, "db.query.run", "label"), "Stop query");
    EXPECT_EQ(field(running, "db.status", "description"), "Running…");
    json stopped = access("stopped.json");
    EXPECT_EQ(field(stopped, "db.query.run", "label"), "Run query");
    EXPECT_EQ(field(stopped, "db.status", "description"), "Ready");
    EXPECT_TRUE(field(stopped, "db.query-results").starts_with("1 rows affected · ")) << "the earlier result stays";

    // The first statement, again from the local history: one row fewer now.
    json history = access("history.json");
    EXPECT_TRUE(result_label(history, 0).starts_with("Query 1 · 3 rows · ")) << result_label(history, 0);
    EXPECT_TRUE(field(access("history_ran.json"), "db.query-results").starts_with("2 rows · "));

    json saved = access("saved_found.json");
    EXPECT_EQ(result_label(saved, 0), "Journey " + t);
    EXPECT_EQ(field(saved, "vesk.palette.result:0", "description"), "Collaborative saved query");

    json form = access("form.json");
    EXPECT_EQ(form["label"], "New database connection");
    json scratch_tree = access("scratch.json");
    EXPECT_EQ(child_labels(scratch_tree, "db.connections"), (std::vector<std::string>{"Journey", "Scratch " + t}));
    EXPECT_TRUE(field(scratch_tree, "db.status", "label").starts_with("Scratch " + t + "  ·  SQLite  ·  "));
    EXPECT_TRUE(fs::exists(scratch));

    // Back on the first connection: the password is still held, so nothing is asked.
    json back = access("back.json");
    EXPECT_EQ(back["label"], "Database Client");
    EXPECT_TRUE(has_state(*find_id(back, conn_id), "selected"));
    EXPECT_TRUE(field(back, "db.status", "label").starts_with(status_prefix)) << field(back, "db.status", "label");

    json found = access("palette_found.json");
    EXPECT_EQ(result_label(found, 0), t);
    EXPECT_EQ(field(found, "vesk.palette.result:0"), "Table");
    EXPECT_EQ(field(found, "vesk.palette.result:0", "description"), target.schema + "." + t);
    json browsed = access("browsed.json");
    EXPECT_FALSE(find_id(browsed, "vesk.palette"));
    EXPECT_TRUE(has_state(*find_id(browsed, "db.tab:data"), "selected"));
    EXPECT_EQ(field(browsed, "db.data-caption", "label"), target.schema + "." + t + "   ·   rows 1–2 of 2");

    EXPECT_EQ(field(access("drop_asked.json"), "db.confirm.statement"), "DROP TABLE " + t);
    json dropped = access("dropped.json");
    EXPECT_TRUE(field(dropped, "db.query-results").starts_with("0 rows affected · ")) << field(dropped, "db.query-results");
    EXPECT_FALSE(find_id(dropped, table_id)) << "the tree follows the catalogue";

    // The confirmation's Run paints in the danger colour; the screenshots are of the window.
    Png shot = png("asked.png");
    ASSERT_EQ(shot.width, 1280);
    auto run_rect = db_client::layout_confirm({0, 0, 1280, 800}).run;
    EXPECT_TRUE(same_rgb(shot.at(run_rect.x0 + 4, run_rect.y0 + 4), theme_.colors.danger));

    // The saved query reached the shared document; no password is anywhere on disk.
    std::string queries = workspace_cli("queries");
    EXPECT_NE(queries.find("Journey " + t), std::string::npos) << queries;
    EXPECT_NE(queries.find(fmt::format("SELECT name FROM {} WHERE qty > 2", t)), std::string::npos) << queries;
    if (server) {
      for (const char* where : {"workspace", "state", "home"})
        EXPECT_TRUE(files_holding(dir_ / where, target.password).empty()) << where;
      for (const char* file : {"stdout.txt", "stderr.txt"})
        EXPECT_EQ(read_text(dir_ / file).find(target.password), std::string::npos) << file;
      EXPECT_EQ(companion_query(fmt::format("SELECT COUNT(*) FROM {}", t), false).find("\"2\""), std::string::npos)
          << "the table is gone";
    }
    // Two 30-second statements would not fit; the stop reached the database.
    EXPECT_LT(seconds, 25.0);
  }

  std::optional<Target> target_;
  std::string table_;
};

TEST_F(EngineJourney, Sqlite) {
  fs::path db = dir_ / "journey.db";
  std::ofstream(db).close();  // a saved record opens an existing file; only the form's Create makes one
  Target t;
  t.engine_label = "SQLite";
  t.profile = "--engine sqlite --file " + shell_quoted(db.string());
  t.schema = "main";
  // SQLite has no sleep: a recursion without end, which the guard asks about (it starts WITH).
  t.slow_sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  t.slow_asks = true;
  t.schema_starts_open = true;
  t.index_rows = "1 rows";
  journey(t);
}

TEST_F(EngineJourney, Postgres) {
  DBC_REQUIRE_SERVER(server, Kind::PostgreSQL);
  journey(server_target(Kind::PostgreSQL, server));
}

TEST_F(EngineJourney, Mysql) {
  DBC_REQUIRE_SERVER(server, Kind::MySQL);
  journey(server_target(Kind::MySQL, server));
}

}  // namespace
