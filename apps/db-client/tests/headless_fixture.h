// The headless end-to-end fixture shared by the program's tests: runs the built db-client with an
// automation script (VESK_HEADLESS=1, VESK_SCRIPT) in a fresh workspace, state directory and home,
// then reads the screenshots and accessibility dumps the script wrote. Test code only.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/palette.h"
#include "vesk_ui/theme.h"

namespace headless_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string kBinary = DBC_BINARY_DIR "/apps/db-client/db-client";
inline const fs::path kScripts = fs::path(DBC_SOURCE_DIR) / "apps/db-client/tests/scripts";

inline std::string quoted(const std::string& s) {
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

inline bool same_rgb(vesk_ui::Color a, vesk_ui::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("app_headless_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "workspace");
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with the script (placeholders replaced) in the case's directory.
  int run(const std::string& script, const std::vector<std::string>& flags = {},
          const std::map<std::string, std::string>& env = {},
          const std::map<std::string, std::string>& placeholders = {}) {
    std::string text = read_text(kScripts / script);
    for (const auto& [key, value] : placeholders)
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    fs::path file = dir_ / script;
    std::ofstream(file) << text;
    // A home of its own: nothing the program writes lands in the user's, and the client libraries
    // find no password file or variable there.
    std::string cmd = "cd " + quoted(dir_.string()) + " && env -u DB_CLIENT_TABLE -u DB_CLIENT_TAB -u DB_CLIENT_MODAL"
                      " -u DB_CLIENT_ERROR -u DB_CLIENT_CONFIRM -u VESK_WINDOW_SIZE -u PGPASSWORD -u MYSQL_PWD"
                      " -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME VESK_HEADLESS=1 VESK_SCRIPT=" +
                      quoted(file.string()) + " VESK_WORKSPACE_DIR=" + quoted((dir_ / "workspace").string()) +
                      " XDG_STATE_HOME=" + quoted((dir_ / "state").string()) + " HOME=" + quoted((dir_ / "home").string());
    for (const auto& [k, v] : env) cmd += " " + k + "=" + quoted(v);
    cmd += " " + quoted(kBinary);
    for (const auto& f : flags) cmd += " " + f;
    cmd += " >" + quoted((dir_ / "stdout.txt").string()) + " 2>" + quoted((dir_ / "stderr.txt").string());
    int rc = std::system(cmd.c_str());
    if (rc != 0) ADD_FAILURE() << "exit " << rc << ": " << read_text(dir_ / "stderr.txt");
    return rc;
  }
  json access(const std::string& name) { return json::parse(read_text(dir_ / name)); }
  Png png(const std::string& name) { return load_png(dir_ / name); }
  std::string output() { return read_text(dir_ / "stdout.txt"); }

  fs::path dir_;
  vesk_ui::Theme theme_ = vesk_ui::theme::dark();
  db_client::WorkspacePalette palette_ = db_client::WorkspacePalette::from(theme_);
};

}  // namespace headless_test
