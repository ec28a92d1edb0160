// ScriptRunner: runs an automation script (VESK_SCRIPT=FILE) against the frame loop: reads the
// file line by line, parses each line (script.h) and performs its command through a table with
// one handler per command; the save dialog's answers go to the scripted portal, and the typed,
// poll and wait-idle commands print the application's answers on standard output. Created by the
// FrameLoop for one run, which it drives through ScriptHost; UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vesk_ui/invocation.h"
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
  // What the invocation commands (typed, poll, wait-idle) remember between lines: the script
  // numbers its own invocation ids, and poll asks about the last one that started.
  struct Invocations {
    std::uint64_t typed = 0;
    std::optional<InvocationId> last;
    bool running = false;
  };

  explicit ScriptRunner(ScriptHost& host) : host_(host) {}

  // Runs the script until its end or a quit (0), or until a line fails (1, after printing
  // "script:LINE: message" on standard error).
  int run(const std::filesystem::path& file);
  // Performs one parsed command.
  std::expected<void, std::string> perform(const script::Command& command);

 private:
  ScriptHost& host_;
  Invocations invocations_;
};

}  // namespace vesk_ui
