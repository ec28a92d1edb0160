// The real window on a real X server, driven as a person drives it: xdotool sends key and pointer
// events through the server (XTEST), no automation script runs inside the program. A private
// Xvfb without a window manager stands in for the desktop. The program says where its controls
// are and what they show through VESK_ACCESS_FILE; the screen itself is read back with
// ImageMagick's import.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/query_toolbar.h"
#include "headless_fixture.h"

namespace {

using namespace headless;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

bool have(const char* tool) { return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0; }

class RealWindow : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (have(tool)) continue;
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true") FAIL() << tool << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << tool << " is missing";
    }
    // Xvfb picks a free display and writes its number on the descriptor it is given; it ends
    // by itself once its last client (the program) has gone, should this test not get to it.
    std::string cmd = fmt::format(
        "Xvfb -displayfd 3 -terminate -screen 0 1280x800x24 -nolisten tcp 3>{} >{} 2>&1 & echo $! >{}",
        shell_quoted((dir_ / "display.txt").string()), shell_quoted((dir_ / "xvfb.log").string()),
        shell_quoted((dir_ / "xvfb.pid").string()));
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto until = Clock::now() + std::chrono::seconds(20);
    while (read_text(dir_ / "display.txt").find('\n') == std::string::npos) {
      ASSERT_LT(Clock::now(), until) << "Xvfb did not start: " << read_text(dir_ / "xvfb.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string number = read_text(dir_ / "display.txt");
    display_ = ":" + number.substr(0, number.find('\n'));
    xvfb_pid_ = std::stoi(read_text(dir_ / "xvfb.pid"));
  }

  void TearDown() override {
    if (app_pid_ > 0 && !fs::exists(dir_ / "app.rc")) ::kill(app_pid_, SIGKILL);
    if (xvfb_pid_ > 0) ::kill(xvfb_pid_, SIGTERM);
    Headless::TearDown();
  }

  // The program as scripts/run starts it (the demonstration workspace, no flags), on the private
  // display, in the case's own workspace, state and home.
  void start_program() {
    std::string inner = fmt::format(
        "cd {} || exit 1; env -u DB_CLIENT_TABLE -u DB_CLIENT_TAB -u DB_CLIENT_MODAL -u DB_CLIENT_ERROR -u DB_CLIENT_CONFIRM"
        " -u VESK_WINDOW_SIZE -u VESK_HEADLESS -u VESK_SCRIPT -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME"
        " DISPLAY={} VESK_ACCESS_FILE={} VESK_WORKSPACE_DIR={} XDG_STATE_HOME={} HOME={} {} >stdout.txt 2>stderr.txt"
        " & echo $! >app.pid; wait $!; echo $? >app.rc",
        shell_quoted(dir_.string()), display_, shell_quoted((dir_ / "tree.json").string()),
        shell_quoted((dir_ / "workspace").string()), shell_quoted((dir_ / "state").string()),
        shell_quoted((dir_ / "home").string()), shell_quoted(kBinary));
    ASSERT_EQ(std::system(("sh -c " + shell_quoted(inner) + " &").c_str()), 0);
    ASSERT_TRUE(wait_for("app.pid", std::chrono::seconds(10)));
    app_pid_ = std::stoi(read_text(dir_ / "app.pid"));
  }

  void xdotool(const std::string& args) {
    std::string cmd = "DISPLAY=" + display_ + " xdotool " + args + " >>" + shell_quoted((dir_ / "xdotool.out").string()) + " 2>>" + shell_quoted((dir_ / "xdotool.log").string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << args << ": " << read_text(dir_ / "xdotool.log");
  }

  // The latest tree the window wrote, once `ready` holds for it; the step's time is kept.
  json await(const std::string& step, const std::function<bool(const json&)>& ready,
             std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto started = Clock::now();
    json tree;
    while (Clock::now() - started < limit) {
      std::string text = read_text(dir_ / "tree.json");
      if (!text.empty()) {
        tree = json::parse(text, nullptr, false);
        if (!tree.is_discarded() && ready(tree)) {
          steps_ += fmt::format("  {}: {:.0f} ms\n", step,
                                std::chrono::duration<double, std::milli>(Clock::now() - started).count());
          return tree;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << step << ": not reached within " << limit.count() << " s; last tree: " << tree.dump(1);
    return tree;
  }

  // Moves the pointer to the middle of a control (the window sits at the screen's origin, one
  // pixel per logical pixel) and clicks it.
  void click(const json& tree, std::string_view id) {
    const json* node = find_id(tree, id);
    ASSERT_TRUE(node) << id;
    const json& b = (*node)["bounds"];
    xdotool(fmt::format("mousemove --sync {:.0f} {:.0f} click 1", (b[0].get<double>() + b[2].get<double>()) / 2,
                        (b[1].get<double>() + b[3].get<double>()) / 2));
  }

  Png screen(const std::string& name) {
    std::string cmd = fmt::format("import -display {} -window root {} 2>>{}", display_, shell_quoted((dir_ / name).string()),
                                  shell_quoted((dir_ / "import.log").string()));
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_text(dir_ / "import.log");
    return png(name);
  }

  std::string display_;
  int xvfb_pid_ = 0;
  int app_pid_ = 0;
  std::string steps_;
};

TEST_F(RealWindow, SnippetRunWithControlEnterThenADropConfirmed) {
  auto started = Clock::now();
  start_program();
  json tree = await("window up with the sample result", [](const json& t) {
    return field(t, "db.query-results").starts_with("8 rows · ");
  });
  xdotool("search --sync --name '^Database Client$'");
  Png first = screen("first.png");
  EXPECT_EQ(first.width, 1280) << "the window fills the screen of a display without a window manager";

  // The Snippets menu, opened and chosen from with the pointer.
  click(tree, "db.query.snippets");
  tree = await("snippets menu open", [](const json& t) { return find_id(t, "db.snippets-menu") != nullptr; });
  click(tree, "db.snippet:0");
  const std::string snippet(db_client::kSnippets[0].sql);
  tree = await("snippet in the editor", [&](const json& t) {
    return field(t, "db.editor.sql") == snippet && !find_id(t, "db.snippets-menu");
  });
  xdotool("key ctrl+Return");
  tree = await("snippet ran", [](const json& t) {
    const json* grid = find_id(t, "db.query-results");
    return grid && !(*grid)["children"].empty() && (*grid)["children"][0]["label"] == "name";
  });
  EXPECT_TRUE(field(tree, "db.query-results").starts_with("15 rows · ")) << "every sample track, under the limit of 20: "
                                                                        << field(tree, "db.query-results");

  // A DROP typed into the editor: Control+Enter asks first; the dialog's Run button confirms. The
  // table is one nothing refers to, since the sample's foreign keys hold.
  click(tree, "db.editor.sql");
  xdotool("key ctrl+a");
  xdotool("type --delay 15 'DROP TABLE invoices;'");
  tree = await("drop typed", [](const json& t) { return field(t, "db.editor.sql") == "DROP TABLE invoices;"; });
  xdotool("key ctrl+Return");
  tree = await("asked to confirm", [](const json& t) { return find_id(t, "db.confirm") != nullptr; });
  EXPECT_EQ(field(tree, "db.confirm.statement"), "DROP TABLE invoices;");
  EXPECT_EQ(field(tree, "db.confirm", "label"), "Run destructive statement?");

  // What the screen shows: the dialog's Run button in the danger colour where the tree says it is.
  Png asked = screen("asked.png");
  const json run = (*find_id(tree, "db.confirm.run"))["bounds"];  // a copy: `tree` is replaced below
  EXPECT_TRUE(same_rgb(asked.at(run[0].get<double>() + 4, run[1].get<double>() + 4), theme_.colors.danger));

  click(tree, "db.confirm.run");
  tree = await("dropped", [](const json& t) {
    return !find_id(t, "db.confirm") && field(t, "db.query-results").starts_with("0 rows affected");
  });
  EXPECT_TRUE(field(tree, "db.status", "label").starts_with("Sample · chinook  ·  SQLite  ·  6 tables"))
      << field(tree, "db.status", "label");
  EXPECT_FALSE(find_id(tree, std::string("db.table:main") + '\0' + "invoices")) << "the tree lost the table";

  // The table is gone for the database too.
  click(tree, "db.editor.sql");
  xdotool("key ctrl+a");
  xdotool("type --delay 15 'SELECT * FROM invoices'");
  await("select typed", [](const json& t) { return field(t, "db.editor.sql") == "SELECT * FROM invoices"; });
  // Chords with Control, Alt or Super type nothing; a plain key after them shows they arrived first.
  xdotool("key ctrl+1 ctrl+comma alt+2 super+3");
  xdotool("type x");
  await("chords typed nothing", [](const json& t) { return field(t, "db.editor.sql") == "SELECT * FROM invoicesx"; });
  xdotool("key BackSpace");
  await("x erased", [](const json& t) { return field(t, "db.editor.sql") == "SELECT * FROM invoices"; });
  xdotool("key ctrl+Return");
  tree = await("failed", [](const json& t) {
    return field(t, "db.status", "description").starts_with("✕ Query failed");
  });
  EXPECT_EQ(field(tree, "db.status", "description"),
            "✕ Query failed — previous result remains visible: no such table: invoices");
  Png failed = screen("failed.png");
  EXPECT_FALSE(same_rgb(failed.at(run[0].get<double>() + 4, run[1].get<double>() + 4), theme_.colors.danger))
      << "the dialog is gone from the screen";

  // The window closes as it does when the session ends (SIGTERM becomes a quit), cleanly.
  ASSERT_GT(app_pid_, 0);
  ::kill(app_pid_, SIGTERM);
  ASSERT_TRUE(wait_for("app.rc", std::chrono::seconds(20)));
  EXPECT_EQ(read_text(dir_ / "app.rc"), "0\n") << read_text(dir_ / "stderr.txt");
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("real window journey: %.2f s\n%s", seconds, steps_.c_str());
}

}  // namespace
