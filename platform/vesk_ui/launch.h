// The launcher: takes the application's launch descriptor, parses the command line, opens the
// shared document, calls the setup hook and the root factory, then owns the process and runs the
// frame loop (a window, or an offscreen surface with VESK_HEADLESS=1) until the window closes.
// Called once, from main, on the thread that becomes the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/app.h"
#include "vesk_ui/document_host.h"
#include "vesk_ui/widget.h"

namespace vesk_ui::launch {

struct WindowSize {
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
};

class LaunchArgs {
 public:
  LaunchArgs() = default;
  LaunchArgs(std::vector<std::string> flags, std::vector<std::string> positional,
             std::optional<WindowSize> initial_size)
      : flags_(std::move(flags)), positional_(std::move(positional)), initial_size_(initial_size) {}

  // True when the flag was on the command line.
  bool has(std::string_view flag) const;
  const std::vector<std::string>& positional() const { return positional_; }
  // The initial window size asked for with VESK_WINDOW_SIZE=WxH (logical pixels); none when the
  // variable is unset, so the application's default applies.
  std::optional<WindowSize> initial_size() const { return initial_size_; }
  std::optional<std::uint32_t> initial_width() const {
    return initial_size_ ? std::optional<std::uint32_t>(initial_size_->width) : std::nullopt;
  }

 private:
  std::vector<std::string> flags_;
  std::vector<std::string> positional_;
  std::optional<WindowSize> initial_size_;
};

struct LaunchOptions {
  bool resizable = true;
  bool start_maximized = false;
  bool high_dpi = true;                 // follow the display's scale factor
  bool flush_document_on_idle = true;   // make the document durable whenever the window goes idle
};

using DocumentOpener =
    std::function<std::expected<std::shared_ptr<SharedDocumentHost>, std::string>(std::string_view application_id)>;

struct LaunchDescriptor {
  std::string application_id;
  std::vector<std::string> accepted_flags;
  // Builds the root when no root factory is given (a workspace with nothing chosen on the
  // command line).
  std::function<std::unique_ptr<Widget>(App&)> empty_workspace_factory;
  // Builds the root widget from the launch arguments.
  std::function<std::unique_ptr<Widget>(App&, const LaunchArgs&)> root_factory;
  // Called once before the root factory: register actions, set the window title.
  std::function<void(App&)> setup;
  std::function<WindowSize()> default_size;
  // Opens the shared document; unset: the application runs without one.
  DocumentOpener open_document;
  // Installed into App before the setup hook; App::action_registry_mut returns it.
  std::shared_ptr<vesk_actions::ActionRegistry> action_registry;
  LaunchOptions options;
};

// Parses the command line (without the program name): accepted flags, "--help", positional
// arguments; an unknown flag is an error. Reads VESK_WINDOW_SIZE.
std::expected<LaunchArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& accepted_flags);
std::expected<WindowSize, std::string> parse_window_size(std::string_view text);

// Runs the application and returns the process's exit code (0 when the window closed or the
// automation script finished, 1 when the script failed, 2 for bad command-line input).
int run(LaunchDescriptor descriptor, std::vector<std::string> args);
// Runs the application with the process's own command line and exits with run's code.
[[noreturn]] void run_or_exit(LaunchDescriptor descriptor);
[[noreturn]] void run_or_exit(LaunchDescriptor descriptor, int argc, char** argv);

}  // namespace vesk_ui::launch
