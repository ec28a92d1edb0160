// The frame loop behind the launcher: runs update, layout, painting and presenting for one root
// widget on a window or on an offscreen surface, sleeps in the event wait while no frame is wanted,
// and executes automation scripts. Created and run by launch::run on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk_ui/app.h"
#include "vesk_ui/script.h"
#include "vesk_ui/widget.h"

namespace vesk_ui {

struct FrameLoopConfig {
  bool headless = false;
  Size logical_size{1280, 800};
  double scale = 1.0;  // the user's scale factor, times the display's own where it has one
  bool resizable = true;
  bool start_maximized = false;
  bool flush_document_on_idle = true;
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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  FrameLoopStats stats_;
};

}  // namespace vesk_ui
