// Two windows and the companion on one workspace folder at the same time (collab.script): both
// windows type into the shared editor at once, each saves a connection with its password and a
// query, the companion adds a connection and a query while they run. Within a second of the last
// keystroke both windows show the same text; each lists the other's connection and finds the
// other's query; no password reaches the disk.
#include <gtest/gtest.h>
#include <fstream>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "headless_fixture.h"
#include "testing/require_server.h"

namespace {

using namespace headless;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::vector<std::string> sorted_labels(const json& tree, std::string_view id) {
  std::vector<std::string> out = child_labels(tree, id);
  std::sort(out.begin(), out.end());
  return out;
}

// One keystroke a line, a little apart, so that the two windows' typing overlaps in time.
std::string typing(std::string_view words) {
  std::string out;
  for (char c : words) out += fmt::format("text {}\nsleep 25\n", c);
  return out;
}

class Collaboration : public Headless {
 protected:
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "now\n"; }
  bool wait_all(std::initializer_list<std::string> names) {
    for (const std::string& n : names)
      if (!wait_for(n)) return false;
    return true;
  }
};

TEST_F(Collaboration, TwoWindowsAndTheCompanionConverge) {
  using Kind = db_client::test_servers::ServerKind;
  DBC_REQUIRE_SERVER(pg, Kind::PostgreSQL);
  const std::string shared = "-- shared\n";
  workspace_cli("editor --set " + shell_quoted(shared));

  struct Window {
    std::string me, conn, query, words, edge, other_query;
  };
  const Window windows[] = {{"A", "Alpha", "Query from A", "alpha-typed-by-A;", "ctrl+home", "Query from B"},
                            {"B", "Beta", "Query from B", "beta-typed-by-B;", "ctrl+end", "Query from A"}};
  auto started = Clock::now();
  for (const Window& w : windows) {
    std::string text = read_text(kScripts / "collab.script");
    std::map<std::string, std::string> p{
        {"{ME}", w.me},
        {"{DIR}", dir_.string()},
        {"{CONN_NAME}", w.conn},
        {"{FORM_FIELDS}", fmt::format("action db.modal.field:host set-value {}\naction db.modal.field:port set-value {}\n"
                                      "action db.modal.field:database set-value {}\naction db.modal.field:user set-value {}\n"
                                      "action db.modal.field:password set-value {}",
                                      pg.host, pg.port, pg.database, pg.user, pg.password)},
        {"{EDGE}", w.edge},
        {"{TYPING}", typing(w.words)},
        {"{SETTLE_MS}", "1000"},
        {"{QUERY_NAME}", w.query},
        {"{OTHER_QUERY}", w.other_query}};
    for (const auto& [key, value] : p)
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    fs::path file = dir_ / ("collab_" + w.me + ".script");
    std::ofstream(file) << text;
    start(file.string(), {"--empty"}, {}, w.me + ".");
  }
  ASSERT_TRUE(wait_all({"A_up.json", "B_up.json"})) << read_text(dir_ / "A.stderr.txt") << read_text(dir_ / "B.stderr.txt");
  touch("go");

  // The companion writes to the folder while both windows run.
  std::ofstream(dir_ / "g.db").close();  // a saved record opens an existing file; only the form's Create makes one
  const std::string gamma = workspace_cli("add --name Gamma --engine sqlite --file " + shell_quoted((dir_ / "g.db").string()));
  ASSERT_EQ(gamma.size(), 36u) << gamma;
  workspace_cli("save-query 'Query from the companion' 'SELECT 3'");

  ASSERT_TRUE(wait_all({"A_typed.json", "B_typed.json"}));
  touch("typed");  // after both windows' last keystroke; they look again a second later
  ASSERT_TRUE(wait_all({"A_saved.json", "B_saved.json"}));
  touch("saved");
  ASSERT_TRUE(wait_all({"A.rc.txt", "B.rc.txt"}));
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("collaboration journey: %.2f s\n", seconds);
  for (const Window& w : windows)
    ASSERT_EQ(read_text(dir_ / (w.me + ".rc.txt")), "0\n") << w.me << ": " << read_text(dir_ / (w.me + ".stderr.txt"));

  // Each window connected with the password typed into its form.
  EXPECT_TRUE(field(access("A_connected.json"), "db.status", "label").starts_with("Alpha  ·  PostgreSQL  ·  "));
  EXPECT_TRUE(field(access("B_connected.json"), "db.status", "label").starts_with("Beta  ·  PostgreSQL  ·  "));

  // One text, the same in both windows a second after the last keystroke: A's words before the
  // shared line, B's after it, neither torn apart.
  const std::string expected = windows[0].words + shared + windows[1].words;
  EXPECT_EQ(field(access("A_converged.json"), "db.editor.sql"), expected);
  EXPECT_EQ(field(access("B_converged.json"), "db.editor.sql"), expected);

  for (const Window& w : windows) {
    SCOPED_TRACE(w.me);
    json final_tree = access(w.me + "_final.json");
    EXPECT_EQ(sorted_labels(final_tree, "db.connections"), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    json found = access(w.me + "_found.json");
    EXPECT_EQ(field(found, "vesk.palette.result:0", "label"), w.other_query) << found.dump();
    EXPECT_EQ(field(found, "vesk.palette.result:0", "description"), "Collaborative saved query");
  }

  // The folder as the companion reads it afterwards.
  std::string list = workspace_cli("list");
  for (const char* name : {"\"Alpha\"", "\"Beta\"", "\"Gamma\""}) EXPECT_NE(list.find(name), std::string::npos) << list;
  std::string queries = workspace_cli("queries");
  for (const char* name : {"Query from A", "Query from B", "Query from the companion"})
    EXPECT_NE(queries.find(name), std::string::npos) << queries;
  EXPECT_EQ(workspace_cli("editor"), expected);

  // The passwords typed into both forms are on no disk.
  for (const char* where : {"workspace", "state", "home"})
    EXPECT_TRUE(files_holding(dir_ / where, pg.password).empty()) << where;
  for (const char* file : {"A.stdout.txt", "A.stderr.txt", "B.stdout.txt", "B.stderr.txt"})
    EXPECT_EQ(read_text(dir_ / file).find(pg.password), std::string::npos) << file;
}

}  // namespace
