// The widgets in vesk-gallery, driven headless by scripts as a user would: the editor types,
// selects, copies, pastes, undoes and redoes; its text lives in the workspace's shared
// document; the masked input keeps its secret; menu and empty state answer keys and pointer.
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

// Runs the gallery binary as a separate headless process per script, inside a scratch directory
// unique to this process, and reads back the accessibility dumps, screenshots and state files it
// writes there.
class GalleryWidgets : public testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("vesk-gallery-widgets-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Fails the test before any script runs if the gallery binary can't be found.
    ASSERT_TRUE(fs::exists(binary())) << binary();
  }
  void TearDown() override { fs::remove_all(dir); }

  static fs::path binary() {
    // Finds the gallery next to this test executable by resolving the Linux /proc/self/exe link.
    return fs::read_symlink("/proc/self/exe").parent_path() / "vesk-gallery" / "vesk-gallery";
  }
  // Runs the gallery on `script` (after a fixed window size); `args` go on its command line.
  void run(const std::string& script, const std::string& args = "") {
    // Every run overwrites script.txt, and the fixed window size comes first so that coordinates
    // taken in one run still hold in the next.
    std::ofstream(dir / "script.txt") << "size 1280 720\n" << script;
    // Running from the scratch directory makes relative outputs such as access dumps and
    // screenshots land there. Removing VESK_WORKSPACE_DIR keeps the caller's environment from
    // choosing a workspace, and XDG_STATE_HOME points local state into the scratch directory.
    std::string cmd = "cd " + dir.string() + " && env -u VESK_WORKSPACE_DIR VESK_HEADLESS=1 VESK_SCRIPT=script.txt XDG_STATE_HOME=" +
                      dir.string() + "/state " + binary().string() + " " + args + " 2>stderr.txt";
    int status = std::system(cmd.c_str());
    std::ifstream in(dir / "stderr.txt");
    std::stringstream err;
    err << in.rdbuf();
    // A nonzero exit or a death by signal fails the test and shows the gallery's stderr.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err.str();
  }
  nlohmann::json access(const std::string& name) {
    std::ifstream in(dir / name);
    return nlohmann::json::parse(in);
  }
  static const nlohmann::json* find(const nlohmann::json& tree, const std::string& id) {
    // Depth-first search that returns the first node, in pre-order, whose id matches.
    if (tree.contains("id") && tree["id"] == id) return &tree;
    if (tree.contains("children"))
      for (const auto& c : tree["children"])
        if (const auto* f = find(c, id)) return f;
    return nullptr;
  }
  nlohmann::json node(const std::string& file, const std::string& id) {
    auto tree = access(file);
    const auto* n = find(tree, id);
    // An id that is not found gives a null JSON value, which tests check with is_null.
    return n ? *n : nlohmann::json();
  }
  // Bounds are [x0, y0, x1, y1]; for example [10, 20, 30, 40] gives "20.000000 30.000000", ready
  // for a press command.
  static std::string center(const nlohmann::json& n) {
    auto b = n["bounds"];
    return std::to_string((b[0].get<double>() + b[2].get<double>()) / 2) + " " +
           std::to_string((b[1].get<double>() + b[3].get<double>()) / 2);
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace

TEST_F(GalleryWidgets, EditorTypesSelectsCopiesPastesUndoesAndRedoes) {
  // The first run only dumps the layout, which supplies the editor's bounds for the pointer steps
  // of the next run.
  run("access layout.json\n");
  auto editor = node("layout.json", "gallery.editor");
  ASSERT_EQ(editor["role"], "multiline-text-field") << editor;
  double x0 = editor["bounds"][0], y0 = editor["bounds"][1], x1 = editor["bounds"][2];
  // A point 14 below the editor's top is taken to fall on the first text line.
  std::string first_line = std::to_string(y0 + 14);

  run("action gallery.editor focus\n"
      "text select name\\nfrom tracks\n"
      // Drag across the first line selects it; copy it.
      "down " + std::to_string(x0 + 9) + " " + first_line + "\n"
      "move " + std::to_string(x1 - 10) + " " + first_line + "\n"
      "up " + std::to_string(x1 - 10) + " " + first_line + "\n"
      "key ctrl+c\n"
      "key ctrl+end\n"
      "text \\n\n"
      "key ctrl+v\n"
      "access a.json\n"
      "key ctrl+z\n"
      "access b.json\n"
      "key ctrl+shift+z\n"
      "access c.json\n"
      "key shift+up\n"
      "key ctrl+x\n"
      "access d.json\n"
      "screenshot gallery.png\n");
  // Pasting after the new line duplicates the copied first line; undo takes the paste back and
  // redo restores it.
  EXPECT_EQ(node("a.json", "gallery.editor")["value"], "select name\nfrom tracks\nselect name");
  EXPECT_EQ(node("b.json", "gallery.editor")["value"], "select name\nfrom tracks\n");
  EXPECT_EQ(node("c.json", "gallery.editor")["value"], "select name\nfrom tracks\nselect name");
  // Shift+Up from the end selects back to the same column on the line above, so cutting removes
  // the pasted line and its break.
  EXPECT_EQ(node("d.json", "gallery.editor")["value"], "select name\nfrom tracks");
  EXPECT_EQ(node("d.json", "gallery.editor")["states"], nlohmann::json({"focused", "focusable"}));

  // The screenshot must decode as a PNG at the scripted 1280×720 size.
  cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "gallery.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 1280);
  EXPECT_EQ(cairo_image_surface_get_height(png), 720);
  cairo_surface_destroy(png);
}

TEST_F(GalleryWidgets, EditorTextLivesInTheWorkspaceDocument) {
  fs::path ws = dir / "workspace";
  // The workspace directory is passed on the command line, and the first run must create content
  // in it.
  run("action gallery.editor set-value select 42;\n", ws.string());
  ASSERT_TRUE(fs::exists(ws));
  EXPECT_FALSE(fs::is_empty(ws));
  // A second process that opens the same workspace sees the earlier value and appends to it.
  run("action gallery.editor focus\nkey ctrl+end\ntext \\n-- again\naccess a.json\n", ws.string());
  EXPECT_EQ(node("a.json", "gallery.editor")["value"], "select 42;\n-- again");
  // Without a workspace the editor starts empty: nothing leaked into a default location.
  run("access b.json\n");
  EXPECT_EQ(node("b.json", "gallery.editor")["value"], "");
}

TEST_F(GalleryWidgets, MaskedInputNeverShowsCopiesOrStoresItsSecret) {
  run("action gallery.password focus\n"
      "text hunter2\n"
      "key ctrl+a\n"
      "key ctrl+c\n"
      "action gallery.input focus\n"
      "text seen:\n"
      "key ctrl+v\n"
      "access a.json\n");
  auto pw = node("a.json", "gallery.password");
  // Seven bullets, one per character of "hunter2".
  EXPECT_EQ(pw["value"], "•••••••");
  // Copying from the masked field put nothing usable on the clipboard, so the paste added nothing
  // after "seen:".
  EXPECT_EQ(node("a.json", "gallery.input")["value"], "seen:");
  // Local state lives under XDG_STATE_HOME, which the fixture points at the scratch "state"
  // directory.
  std::string stored = slurp(dir / "state" / "so.vesk.gallery" / "local-state.json");
  EXPECT_NE(stored.find("seen:"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("hunter2"), std::string::npos) << stored;
  // The plain input's value survives into the next run; the secret does not.
  run("access b.json\n");
  EXPECT_EQ(node("b.json", "gallery.input")["value"], "seen:");
  // In a fresh run the password field starts empty because its value was never stored.
  EXPECT_EQ(node("b.json", "gallery.password")["value"], "");
}

TEST_F(GalleryWidgets, MenuAndEmptyStateByKeyboardAndPointer) {
  // Keyboard: the menu opens with its first item focused; Down and Enter choose the second.
  run("action gallery.menu-button click\n"
      "access a.json\n"
      "key down\n"
      "key enter\n"
      "access b.json\n"
      "action gallery.empty.action focus\n"
      "key enter\n"
      "access c.json\n");
  auto menu = node("a.json", "gallery.menu");
  ASSERT_EQ(menu["role"], "menu") << menu;
  ASSERT_EQ(menu["children"].size(), 4u);
  EXPECT_EQ(menu["children"][0]["id"], "gallery.menu.select-all");
  // Opening from the button focuses the first item, and the last of the four items is disabled.
  EXPECT_EQ(menu["children"][0]["states"], nlohmann::json({"focused"}));
  EXPECT_EQ(menu["children"][3]["states"], nlohmann::json({"disabled"}));
  EXPECT_TRUE(node("b.json", "gallery.menu").is_null());  // closed after the choice
  EXPECT_EQ(node("b.json", "gallery.status")["label"], "Menu: Copy the editor text");
  auto empty = node("c.json", "gallery.empty");
  EXPECT_EQ(empty["label"], "Nothing saved yet");
  EXPECT_EQ(empty["children"][0]["id"], "gallery.empty.action");
  EXPECT_EQ(node("c.json", "gallery.status")["label"], "Kept snippet 1");

  // Pointer: press the menu button, then the third item; press the empty state's button.
  std::string button = center(node("a.json", "gallery.menu-button"));
  // Coordinates come from the first run's dump; the fixed window size keeps them valid in the next
  // process.
  std::string item = center(menu["children"][2]);
  std::string action = center(empty["children"][0]);
  // Putting "abc" in the editor first makes the "Clear the editor" choice visible as an empty
  // value.
  run("action gallery.editor set-value abc\n"
      "press " + button + "\n"
      "press " + item + "\n"
      "access d.json\n"
      "press " + action + "\n"
      "access e.json\n"
      // Escape closes an open menu without choosing.
      "press " + button + "\n"
      "key escape\n"
      "access f.json\n");
  EXPECT_EQ(node("d.json", "gallery.status")["label"], "Menu: Clear the editor");
  EXPECT_EQ(node("d.json", "gallery.editor")["value"], "");
  EXPECT_EQ(node("e.json", "gallery.status")["label"], "Kept snippet 1");
  EXPECT_TRUE(node("f.json", "gallery.menu").is_null());
  // Escape closes the menu without choosing, so the status still shows the previous message.
  EXPECT_EQ(node("f.json", "gallery.status")["label"], "Kept snippet 1");
}
