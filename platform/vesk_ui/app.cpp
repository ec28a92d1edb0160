/*
 * App forwards the window's services to the attached WindowPort when there is one, and keeps the
 * title and a clipboard string itself so that both work before or without a window.
 */
#include "vesk_ui/app.h"

#include "vesk_ui/document_host.h"

namespace vesk_ui {

App::App(std::string application_id, LocalState local_state)
    : application_id_(std::move(application_id)), local_state_(std::move(local_state)) {}

App::~App() = default;

void App::attach_window(WindowPort* port) {
  window_ = port;
  // A title set before the window was attached is passed on now; an empty title leaves the
  // window's own.
  if (window_ && !title_.empty()) window_->set_title(title_);
}

void App::set_window_title(std::string title) {
  title_ = std::move(title);
  if (window_) window_->set_title(title_);
}

void App::set_clipboard_text(const std::string& text) {
  if (window_) window_->set_clipboard_text(text);
  else detached_clipboard_ = text;
}

std::string App::clipboard_text() { return window_ ? window_->clipboard_text() : detached_clipboard_; }

void App::set_text_input_area(std::optional<Rect> caret) {
  if (window_) window_->set_text_input_area(caret);
}

void App::close_window() {
  if (window_) window_->close();
}

}  // namespace vesk_ui
