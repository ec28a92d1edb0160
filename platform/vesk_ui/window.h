// Window: where the frame loop's frames go. With a display it is an SDL window: it opens it, shows
// each frame on it, turns SDL's events into the widgets' events and sleeps in SDL's event wait.
// Headless it is only the offscreen frame, and its wait listens for wake_frame_loop. Either way it
// serves App as its WindowPort (title, clipboard, input method area, close). Owned by the
// FrameLoop; UI thread only (other threads reach it through wake_frame_loop).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "vesk_ui/app.h"
#include "vesk_ui/event.h"
#include "vesk_ui/geometry.h"
#include "vesk_ui/widget.h"

typedef struct _cairo_surface cairo_surface_t;
struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace vesk_ui {

struct WindowOptions {
  bool headless = false;
  Size logical_size{1280, 800};
  double scale = 1.0;  // the user's scale factor; the display's own is multiplied in where it has one
  bool resizable = true;
  bool start_maximized = false;
};

// What the window's events mean to the loop, handed over by Window::drain.
class WindowListener {
 public:
  // An event for the widgets (a pointer leaving the window included).
  virtual void input(const Event& event) = 0;
  // The window needs a frame: it was shown, exposed or resized, or another thread woke it.
  virtual void repaint() = 0;

 protected:
  ~WindowListener() = default;
};

class Window : public WindowPort {
 public:
  explicit Window(WindowOptions options);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window titled `title` (headless: nothing to open) and allocates the frame; an error
  // text when the window system refuses.
  std::expected<void, std::string> open(const std::string& title);
  bool has_display() const { return window_ != nullptr; }

  // The size in logical pixels, and device pixels per logical pixel (the user's scale times the
  // display's).
  Size logical_size() const { return logical_; }
  double scale() const { return user_scale_ * display_ratio_; }
  void resize(Size logical);
  void set_user_scale(double scale);

  // The frame to paint this turn, sized to the window in device pixels.
  std::expected<cairo_surface_t*, std::string> frame();
  // Shows the painted frame (headless: nothing to show).
  void present();
  std::expected<void, std::string> write_png(const std::string& path) const;
  void show_cursor(Cursor cursor);

  // Hands every waiting event to `listener`, stopping once the window is closed.
  void drain(WindowListener& listener);
  // Sleeps until an event, a wake or the timeout (none: no timeout).
  void wait(std::optional<std::chrono::steady_clock::duration> timeout);
  // True once the window was closed: by the user, by App::close_window or by a script's quit.
  bool closed() const { return closed_; }

  // WindowPort.
  void set_title(const std::string& title) override;
  void set_clipboard_text(const std::string& text) override;
  std::string clipboard_text() override;
  void set_text_input_area(std::optional<Rect> caret) override;
  void close() override { closed_ = true; }

 private:
  void read_geometry();
  void apply_size();
  void handle(const SDL_Event& ev, WindowListener& listener);
  Point window_point(int x, int y) const { return {x / user_scale_, y / user_scale_}; }

  WindowOptions options_;
  Size logical_;
  double user_scale_ = 1.0;
  double display_ratio_ = 1.0;  // device pixels per window point (HiDPI displays)
  cairo_surface_t* frame_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* cursors_[4] = {};
  Cursor current_cursor_ = Cursor::Default;
  std::string clipboard_;  // headless
  bool closed_ = false;
};

}  // namespace vesk_ui
