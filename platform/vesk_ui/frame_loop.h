// The frame loop behind the launcher: for one root widget it runs update, layout, draw and
// present, then waits for the next event while no frame is wanted. It uses a Window (an SDL
// window or, headless, an offscreen frame), a DocumentWatcher for the shared document, and a
// ScriptRunner when an automation script drives it. Created and run by launch::run on the UI
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk_ui/app.h"
#include "vesk_ui/widget.h"

namespace vesk_ui {

struct FrameLoopConfig {
  bool headless = false;
  Size logical_size{1280, 800};
  double scale = 1.0;  // the user's scale factor, times the display's own where it has one
  bool resizable = true;
  bool start_maximized = false;
  bool flush_document_on_idle = true;
  // When set, the accessibility tree is written to this file (as JSON, replaced whole) after every
  // frame that changed it: how tests and tools outside the process read a real window.
  std::optional<std::filesystem::path> access_file;
};

struct FrameLoopStats {
  std::uint64_t frames = 0;
};

class FrameLoop {
 public:
  FrameLoop(App& app, FrameLoopConfig config);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Opens the window (or the offscreen surface); an error text when the window system refuses.
  std::expected<void, std::string> open();
  // Runs until the window closes (exit code 0) or, with a script, until the script ends (0) or a
  // command fails (1, after printing "script:LINE: message" on standard error).
  int run(Widget& root, const std::optional<std::filesystem::path>& script_file);

  const FrameLoopStats& stats() const { return stats_; }

 private:
  struct Impl;
  FrameLoopStats stats_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_ui
