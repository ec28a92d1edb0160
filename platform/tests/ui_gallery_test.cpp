// vesk-gallery driven headless by scripts, as the application's end-to-end tests drive it: keys
// and pointer reach the widgets, the accessibility tree is written as JSON, screenshots have the
// device size, and the save dialog is answered by the script.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Found relative to the running test executable through /proc/self/exe, so the tests work from any
// current directory on Linux.
fs::path gallery_binary() {
  // Tests live in <build>/platform, the gallery in <build>/platform/vesk-gallery.
  return fs::read_symlink("/proc/self/exe").parent_path() / "vesk-gallery" / "vesk-gallery";
}

// Exit code of the gallery, or -1 when it did not exit normally, and everything it wrote to
// stderr.
struct Result {
  int code;
  std::string err;
};

class Gallery : public testing::Test {
 protected:
  // One directory per test process id, so test processes running at the same time do not share
  // scripts, outputs or state.
  fs::path dir = fs::temp_directory_path() / ("vesk-gallery-" + std::to_string(::getpid()));
  void SetUp() override {
    // Clears leftovers from an earlier process that had the same id.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(fs::exists(gallery_binary())) << gallery_binary();
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(const std::string& script, const std::string& env = "") {
    std::ofstream(dir / "script.txt") << script;
    std::string cmd = "cd " + dir.string() + " && env VESK_HEADLESS=1 VESK_SCRIPT=script.txt XDG_STATE_HOME=" +
                      dir.string() + "/state " + env + " " + gallery_binary().string() + " 2>stderr.txt";
    // Runs through the shell; the wait status is decoded below with WIFEXITED and WEXITSTATUS.
    int status = std::system(cmd.c_str());
    std::ifstream in(dir / "stderr.txt");
    std::stringstream err;
    err << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
  }
  nlohmann::json access(const std::string& name = "a.json") {
    std::ifstream in(dir / name);
    return nlohmann::json::parse(in);
  }
  // Searches only the direct children of the tree. When no child has the id it returns a shared
  // null value, so the test's comparisons fail instead of the lookup.
  static const nlohmann::json& node(const nlohmann::json& tree, const std::string& id) {
    for (const auto& c : tree["children"])
      if (c["id"] == id) return c;
    static nlohmann::json none;
    return none;
  }
  // Returns {-1, -1} when the PNG cannot be read; cairo hands back an error surface in that case,
  // and that surface is still destroyed.
  std::pair<int, int> png_size(const std::string& name) {
    cairo_surface_t* s = cairo_image_surface_create_from_png((dir / name).c_str());
    std::pair<int, int> size{-1, -1};
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
      size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
    cairo_surface_destroy(s);
    return size;
  }
};

TEST_F(Gallery, KeysPointerTextAndWheelReachTheWidgets) {
  Result r = run(
      "size 800 600\n"
      "press 40 90\n"          // the counter button, by its painted position
      "key space\n"            // the press focused it: space counts again
      "key tab\n"              // focus moves to the save button
      "key tab\n"              // and on to the echo field
      "text héllo\\tx\n"
      "key backspace\n"
      "wheel 300 400 0 -2 lines\n"
      "access a.json\n"
      "key shift+tab\n"
      "access b.json\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto a = access();
  EXPECT_EQ(a["role"], "window");
  EXPECT_EQ(a["label"], "Vesk Gallery");
  EXPECT_EQ(a["bounds"], nlohmann::json({0, 0, 800, 600}));
  const auto& counter = node(a, "gallery.counter");
  // Two counts: one from the press at 40,90 and one from space on the button the press focused.
  EXPECT_EQ(counter["value"], "2");
  EXPECT_EQ(counter["role"], "button");
  // The script's "\t" becomes a tab, and backspace removes the "x" typed after it.
  EXPECT_EQ(node(a, "gallery.echo")["value"], "héllo\t");
  EXPECT_EQ(node(a, "gallery.echo")["states"], nlohmann::json({"focused", "focusable"}));
  EXPECT_EQ(node(a, "gallery.canvas")["value"], "scroll 6");
  auto bounds = counter["bounds"];
  EXPECT_LE(bounds[0].get<double>(), 40);
  EXPECT_GT(bounds[2].get<double>(), 40);
  auto b = access("b.json");
  // shift+tab moved focus back from the echo field to the save button.
  EXPECT_EQ(node(b, "gallery.save")["states"], nlohmann::json({"focused", "focusable"}));
  // The echo text is local state and survives into the next run.
  r = run("access c.json\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(node(access("c.json"), "gallery.echo")["value"], "héllo\t");
}

TEST_F(Gallery, ScreenshotsHaveTheDeviceSizeAtScaleOneAndTwo) {
  // Screenshots are the window size times the scale: 640x400 at scale 1.5 gives 960x600.
  Result r = run("size 640 400\nscreenshot one.png\nscale 2\nscreenshot two.png\nscale 1.5\nscreenshot three.png\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(png_size("one.png"), std::make_pair(640, 400));
  EXPECT_EQ(png_size("two.png"), std::make_pair(1280, 800));
  EXPECT_EQ(png_size("three.png"), std::make_pair(960, 600));
  // VESK_WINDOW_SIZE sets the starting size.
  r = run("screenshot start.png\n", "VESK_WINDOW_SIZE=500x300");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(png_size("start.png"), std::make_pair(500, 300));
}

TEST_F(Gallery, SemanticActionsAndTheScriptedSaveDialog) {
  std::string out = (dir / "summary.txt").string();
  // pick-save, pick-fail and pick-dismiss each set how the next save dialog is answered; idle
  // before each access lets the save finish first.
  Result r = run(
      "action gallery.counter click\n"
      "action gallery.echo set-value from a script\n"
      "pick-save " + out + "\n"
      "action gallery.save click\n"
      "idle\n"
      "access a.json\n"
      "pick-fail portal is down\n"
      "action gallery.save click\n"
      "idle\n"
      "access b.json\n"
      "action gallery.save click\n"
      "pick-dismiss\n"
      "idle\n"
      "access c.json\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream in(out);
  std::stringstream body;
  body << in.rdbuf();
  // count=1 because the counter was clicked once, through its semantic action.
  EXPECT_EQ(body.str(), "count=1\necho=from a script\n");
  EXPECT_EQ(node(access("a.json"), "gallery.status")["label"], "Saved to " + out);
  EXPECT_EQ(node(access("b.json"), "gallery.status")["label"], "Couldn't open the save dialog: portal is down");
  EXPECT_EQ(node(access("c.json"), "gallery.status")["label"], "Save cancelled");
}

TEST_F(Gallery, ScriptErrorsNameTheLine) {
  struct Case {
    std::string script;
    std::string message;
  };
  // Errors name the script line as "script:N:", counting comment lines, and the process exits with
  // code 1.
  for (const Case& c : {Case{"frames 2\npress 1\n", "script:2: press takes 2 to 3 arguments, got 1\n"},
                        Case{"# only a comment\naction gallery.nothing click\n",
                             "script:2: no control handled click on \"gallery.nothing\"\n"},
                        Case{"key ctrl+wat\n", "script:1: unknown key \"wat\"\n"}}) {
    Result r = run(c.script);
    EXPECT_EQ(r.code, 1) << c.script;
    EXPECT_EQ(r.err, c.message);
  }
  // quit stops reading, so the invalid third line never causes an error.
  Result ok = run("frames 3\nquit\nthis is never read\n");
  EXPECT_EQ(ok.code, 0) << ok.err;
  // The override points VESK_SCRIPT at a file that does not exist, which must also exit with 1.
  Result missing = run("", "VESK_SCRIPT=/nonexistent/script");
  EXPECT_EQ(missing.code, 1);
}

}  // namespace
