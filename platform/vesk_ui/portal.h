// The file picker. A PickRequest describes a save dialog; send() runs it on its own thread (named
// by the request) and returns a handle that the UI thread polls without blocking. On a desktop the
// XDG desktop portal's file chooser answers when a portal is on the session bus, else zenity or
// kdialog where installed, else the dialog fails with kNoChooser; under automation the script's
// pick-save, pick-dismiss and pick-fail commands answer, in order. Requests are built and polled
// on the UI thread; the answering side runs on the dialog's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk_ui::portal {

class FileFilter {
 public:
  // A filter with the name shown in the chooser, e.g. "CSV (comma-separated values)".
  static FileFilter named(std::string name);
  // Adds a glob pattern such as "*.csv".
  FileFilter glob(std::string pattern) &&;
  FileFilter& glob(std::string pattern) &;

  const std::string& name() const { return name_; }
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::string name_;
  std::vector<std::string> patterns_;
};

struct PickedPath {
  std::string path;
};
struct Dismissed {};
struct PickFailed {
  std::string message;
};
// The dialog side ended without answering (its thread or the automation went away).
struct PickGone {};
using PickAnswer = std::variant<PickedPath, Dismissed, PickFailed, PickGone>;

class PickHandle {
 public:
  struct Shared;
  explicit PickHandle(std::shared_ptr<Shared> shared);
  // The answer once it has arrived (taken once; later calls return none), without blocking.
  std::optional<PickAnswer> try_take();

 private:
  std::shared_ptr<Shared> shared_;
};

inline constexpr std::string_view kNoChooser = "no file chooser is available: install xdg-desktop-portal or zenity";

class PickRequest {
 public:
  static PickRequest save(std::string title, std::string confirm_label, std::string suggested_name);
  PickRequest filter(FileFilter f) &&;
  // Name of the thread the dialog runs on; at most 15 bytes are kept (the system's limit).
  PickRequest thread_name(std::string name) &&;
  PickHandle send() &&;

  const std::string& title() const { return title_; }
  const std::string& confirm_label() const { return confirm_label_; }
  const std::string& suggested_name() const { return suggested_name_; }
  const std::vector<FileFilter>& filters() const { return filters_; }
  const std::string& thread() const { return thread_name_; }

 private:
  std::string title_;
  std::string confirm_label_;
  std::string suggested_name_;
  std::vector<FileFilter> filters_;
  std::string thread_name_ = "vesk-picker";
};

// Asks the desktop (portal, zenity, kdialog, in this order) and blocks until the answer. This is
// what a sent request runs on its own thread outside automation.
PickAnswer ask_desktop(const PickRequest& request);

// Automation: while scripted, dialogs are answered from this queue instead of the desktop's
// chooser. A dialog sent before its answer is queued waits for it. Any thread.
namespace scripted {
void begin();
// Queues the answer of the next save dialog.
void answer_next(PickAnswer answer);
// Ends scripting: dialogs still waiting are answered with PickGone.
void end();
bool active();
}  // namespace scripted

}  // namespace vesk_ui::portal
