// Test support for end-to-end cases: runs the built db-client binary without a window, with an
// automation script (VESK_HEADLESS=1, VESK_SCRIPT) in a fresh workspace and state directory of
// its own, and reads back the screenshots and accessibility dumps the script wrote.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ui/workspace_colors.h"
#include "vesk_ui/theme.h"

namespace headless {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kBinary = DBC_BINARY_DIR "/apps/db-client/db-client";
const std::string kCli = DBC_BINARY_DIR "/apps/db-client-cli/db-client-cli";
const fs::path kScripts = fs::path(DBC_SOURCE_DIR) / "apps/db-client/tests/scripts";

inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Png {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
  vesk_ui::Color at(double x, double y) const {
    std::uint32_t v = pixels.at(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
    return vesk_ui::Color::rgba(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24));
  }
  // Pixels in [x0, x1) x [y0, y1) whose colour is within `tolerance` of `c` on every channel.
  int count(double x0, double y0, double x1, double y1, vesk_ui::Color c, int tolerance = 6) const {
    int n = 0;
    for (double y = y0; y < y1; ++y)
      for (double x = x0; x < x1; ++x) {
        vesk_ui::Color p = at(x, y);
        if (std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance)
          ++n;
      }
    return n;
  }
};

inline Png load_png(const fs::path& p) {
  Png png;
  cairo_surface_t* s = cairo_image_surface_create_from_png(p.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    png.width = cairo_image_surface_get_width(s);
    png.height = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x)
        png.pixels.push_back(*reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4));
  }
  cairo_surface_destroy(s);
  return png;
}

inline const json* find_id(const json& node, std::string_view id) {
  if (node.is_object() && node["id"].is_string() && node["id"].get<std::string>() == id) return &node;
  if (node.is_object())
    for (const json& c : node["children"])
      if (const json* hit = find_id(c, id)) return hit;
  return nullptr;
}

inline bool has_state(const json& node, std::string_view state) {
  for (const json& s : node["states"])
    if (s.get<std::string>() == state) return true;
  return false;
}

// A string field of the node with that id ("value", "label", "description"); empty when absent.
inline std::string field(const json& tree, std::string_view id, std::string_view name = "value") {
  const json* node = find_id(tree, id);
  if (node == nullptr || !(*node)[std::string(name)].is_string()) return {};
  return (*node)[std::string(name)].get<std::string>();
}

// The labels of the node's children, in tree order.
inline std::vector<std::string> child_labels(const json& tree, std::string_view id) {
  std::vector<std::string> out;
  if (const json* node = find_id(tree, id))
    for (const json& c : (*node)["children"]) out.push_back(c["label"].get<std::string>());
  return out;
}

// Every regular file below `root` whose bytes contain `needle` (a password must be in none).
inline std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && read_text(entry.path()).find(needle) != std::string::npos) found.push_back(entry.path());
  return found;
}

inline bool same_rgb(vesk_ui::Color a, vesk_ui::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("app_headless_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "workspace");
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "home");
    // Workspaces the test itself opens keep their device state here too, not in the user's.
    ::setenv("VESK_STATE_DIR", (dir_ / "state").c_str(), 1);
  }
  // DBC_HEADLESS_KEEP=DIR keeps each case's screenshots and accessibility dumps under
  // DIR/<case>, for people to look at.
  void TearDown() override {
    if (const char* keep = std::getenv("DBC_HEADLESS_KEEP")) {
      fs::path to = fs::path(keep) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
      fs::create_directories(to);
      for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".png" || entry.path().extension() == ".json")
          fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    fs::remove_all(dir_);
  }

  // The shell command that runs the program with the script (placeholders replaced) in the
  // case's directory; its output goes to `<tag>stdout.txt` and `<tag>stderr.txt` there.
  std::string command(const std::string& script, const std::vector<std::string>& flags = {},
                      const std::map<std::string, std::string>& env = {},
                      const std::map<std::string, std::string>& placeholders = {}, const std::string& tag = "") {
    std::string text = read_text(kScripts / script);
    for (const auto& [key, value] : placeholders)
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    fs::path file = dir_ / script;
    std::ofstream(file) << text;
    // A home of its own: nothing the program writes lands in the user's, and the client libraries
    // find no password file or variable there.
    std::string cmd = "cd " + shell_quoted(dir_.string()) + " && env -u DB_CLIENT_TABLE -u DB_CLIENT_TAB -u DB_CLIENT_MODAL"
                      " -u DB_CLIENT_ERROR -u DB_CLIENT_CONFIRM -u VESK_WINDOW_SIZE -u PGPASSWORD -u MYSQL_PWD"
                      " -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME VESK_HEADLESS=1 VESK_SCRIPT=" +
                      shell_quoted(file.string()) + " VESK_WORKSPACE_DIR=" + shell_quoted((dir_ / "workspace").string()) +
                      " XDG_STATE_HOME=" + shell_quoted((dir_ / "state").string()) +
                      " VESK_STATE_DIR=" + shell_quoted((dir_ / "state").string()) +
                      " HOME=" + shell_quoted((dir_ / "home").string());
    for (const auto& [k, v] : env) cmd += " " + k + "=" + shell_quoted(v);
    cmd += " " + shell_quoted(kBinary);
    for (const auto& f : flags) cmd += " " + f;
    cmd += " >" + shell_quoted((dir_ / (tag + "stdout.txt")).string()) + " 2>" + shell_quoted((dir_ / (tag + "stderr.txt")).string());
    return cmd;
  }
  int run(const std::string& script, const std::vector<std::string>& flags = {},
          const std::map<std::string, std::string>& env = {},
          const std::map<std::string, std::string>& placeholders = {}) {
    int rc = std::system(command(script, flags, env, placeholders).c_str());
    if (rc != 0) ADD_FAILURE() << "exit " << rc << ": " << read_text(dir_ / "stderr.txt");
    return rc;
  }
  // Starts the program and returns at once; its exit status lands in `<tag>rc.txt`.
  void start(const std::string& script, const std::vector<std::string>& flags,
             const std::map<std::string, std::string>& env, const std::string& tag) {
    std::string cmd = "( " + command(script, flags, env, {}, tag) + " ; echo $? > " +
                      shell_quoted((dir_ / (tag + "rc.txt")).string()) + " ) &";
    std::system(cmd.c_str());
  }
  // Waits until the file exists in the case's directory.
  bool wait_for(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(dir_ / name)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // `db-client-cli workspace` on the case's workspace; its standard output.
  std::string workspace_cli(const std::string& args) {
    std::string out = (dir_ / "cli.stdout").string();
    std::string cmd = shell_quoted(kCli) + " workspace --dir " + shell_quoted((dir_ / "workspace").string()) + " " + args +
                      " >" + shell_quoted(out) + " 2>&1";
    if (int rc = std::system(cmd.c_str()); rc != 0) ADD_FAILURE() << "cli " << args << ": " << read_text(out);
    std::string text = read_text(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  json access(const std::string& name) { return json::parse(read_text(dir_ / name)); }
  Png png(const std::string& name) { return load_png(dir_ / name); }
  std::string output(const std::string& tag = "") { return read_text(dir_ / (tag + "stdout.txt")); }

  fs::path dir_;
  vesk_ui::Theme theme_ = vesk_ui::theme::dark();
  db_client::WorkspaceColors palette_ = db_client::WorkspaceColors::from(theme_);
};

}  // namespace headless
