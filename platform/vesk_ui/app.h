// App: the platform's application object, created by the launcher before the setup hook and
// living until the loop ends. It is the widgets' door to the platform's services (window title,
// clipboard, text input, local state, the shared document, the action registry, time and scale).
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk_ui/geometry.h"
#include "vesk_ui/invocation_host.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/widget.h"

namespace vesk_actions {
class ActionRegistry;
}

namespace vesk_ui {

class SharedDocumentHost;

// What the window (or the headless surface) does for App; implemented by the frame loop.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
  virtual std::string clipboard_text() = 0;
  virtual void set_text_input_area(std::optional<Rect> caret) = 0;
  virtual void close() = 0;
};

class App {
 public:
  App(std::string application_id, LocalState local_state);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& application_id() const { return application_id_; }

  // The action registry installed by the launch descriptor; null when the application gave none.
  vesk_actions::ActionRegistry* action_registry_mut() { return registry_.get(); }
  void set_action_registry(std::shared_ptr<vesk_actions::ActionRegistry> registry) { registry_ = std::move(registry); }

  void set_window_title(std::string title);
  const std::string& window_title() const { return title_; }

  // The shared document opened by the descriptor's persistence opener; null when there is none.
  SharedDocumentHost* document() const { return document_.get(); }
  template <class T>
  T* document_as() const { return dynamic_cast<T*>(document_.get()); }
  void set_document(std::shared_ptr<SharedDocumentHost> doc) { document_ = std::move(doc); }

  LocalState& local_state() { return local_state_; }

  // The invocations widgets start (a command palette, a control's action); the loop offers them
  // to the root and polls them once per frame.
  InvocationHost& invocations() { return invocations_; }
  const InvocationHost& invocations() const { return invocations_; }

  void set_clipboard_text(const std::string& text);
  std::string clipboard_text();
  // Where the text caret is (logical pixels) while a text field has focus, so that input methods
  // place their popups there; none when no text field has focus.
  void set_text_input_area(std::optional<Rect> caret);
  // Asks for one more frame (the loop repaints after every event anyway).
  void request_frame() { frame_requested_ = true; }
  bool take_frame_request() { return std::exchange(frame_requested_, false); }
  // Ends the loop after the current frame, as closing the window does.
  void close_window();

  double scale_factor() const { return scale_factor_; }
  Size window_size() const { return window_size_; }
  Instant now() const { return std::chrono::steady_clock::now(); }

  // Loop side.
  void attach_window(WindowPort* port);
  void set_geometry(Size logical_size, double scale) { window_size_ = logical_size; scale_factor_ = scale; }

 private:
  std::string application_id_;
  std::string title_;
  LocalState local_state_;
  InvocationHost invocations_;
  std::shared_ptr<vesk_actions::ActionRegistry> registry_;
  std::shared_ptr<SharedDocumentHost> document_;
  WindowPort* window_ = nullptr;
  std::string detached_clipboard_;
  bool frame_requested_ = false;
  double scale_factor_ = 1.0;
  Size window_size_{1280, 800};
};

}  // namespace vesk_ui
