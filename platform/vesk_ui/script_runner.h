// ScriptRunner: runs an automation script (VESK_SCRIPT=FILE) against the frame loop: reads the
// file line by line, parses each line (script.h) and performs its command through a table with
// one handler per command; the save dialog's answers go to the scripted portal. Created by the
// FrameLoop for one run, which it drives through ScriptHost; UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "vesk_ui/script.h"

namespace vesk_ui {

class App;
class Widget;
class Window;

// The loop as a script drives it; implemented by the frame loop.
class ScriptHost {
 public:
  using Clock = std::chrono::steady_clock;

  virtual App& app() = 0;
  virtual Widget& root() = 0;
  virtual Window& window() = 0;
  // Hands an event to the widgets, as the window's own input does.
  virtual void dispatch(const Event& event) = 0;
  // Asks for a frame.
  virtual void invalidate() = 0;
  // Runs waiting events and the frame they ask for, animations aside, so that the next command
  // acts on what they painted.
  virtual void settle() = 0;
  // Runs the loop until no frame is wanted (true) or the deadline passes first (false).
  virtual bool run_until_idle(Clock::time_point deadline) = 0;
  // Runs the loop, animations included, until the deadline.
  virtual void run_until(Clock::time_point deadline) = 0;
  // Paints `count` frames, paced like animation frames.
  virtual void run_frames(std::int64_t count) = 0;
  virtual void quit() = 0;
  virtual bool quitting() const = 0;

 protected:
  ~ScriptHost() = default;
};

class ScriptRunner {
 public:
  explicit ScriptRunner(ScriptHost& host) : host_(host) {}

  // Runs the script until its end or a quit (0), or until a line fails (1, after printing
  // "script:LINE: message" on standard error).
  int run(const std::filesystem::path& file);
  // Performs one parsed command.
  std::expected<void, std::string> perform(const script::Command& command);

 private:
  ScriptHost& host_;
};

}  // namespace vesk_ui
