/*
 * Implements Window on SDL for the display and cairo for painting: each frame is a cairo image
 * surface sized in device pixels, and present copies it onto the SDL window's surface. handle
 * turns SDL events into listener input or repaint calls, and drain feeds it every queued event.
 * Headless there is no SDL window: frame still allocates the offscreen surface, the clipboard is a
 * member, and drain and wait use an eventfd instead of SDL's queue. wake_frame_loop, callable from
 * any thread, pushes a registered SDL event while a window is open and always writes the eventfd.
 * open must run before drain, wait and present, and frame before present.
 */
#include "vesk_ui/window.h"

#include <SDL.h>
#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "vesk_ui/wake.h"

namespace vesk_ui {

namespace {

// The SDL event type that wakes a window's wait; 0 while no window is open.
std::atomic<std::uint32_t> g_sdl_wake_event{0};

// Wakes the headless wait; also written while a window is open, where nothing reads it.
int wake_eventfd() {
  // Created once on first use. It is non-blocking so drain_fd's read loop ends on an empty counter
  // instead of blocking.
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// True when the descriptor had been written to since the last read.
bool drain_fd(int fd) {
  std::uint64_t value;
  bool any = false;
  while (::read(fd, &value, sizeof value) > 0) any = true;
  return any;
}

Modifiers sdl_modifiers(Uint16 mod) {
  // KMOD_CTRL, KMOD_SHIFT, KMOD_ALT and KMOD_GUI each cover both the left and the right key.
  return {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_GUI) != 0};
}

// Named keys come first, then F1 to F12, then printable ASCII as Key::Character; any other key
// gives nullopt, so the listener never sees it.
std::optional<Event> translate_key(const SDL_KeyboardEvent& k) {
  Modifiers m = sdl_modifiers(k.keysym.mod);
  auto key = [&](Key kk) {
    Event e = Event::key_down(kk, m);
    e.repeat = k.repeat != 0;
    return e;
  };
  switch (k.keysym.sym) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return key(Key::Enter);
    case SDLK_ESCAPE: return key(Key::Escape);
    case SDLK_TAB: return key(Key::Tab);
    case SDLK_BACKSPACE: return key(Key::Backspace);
    case SDLK_DELETE: return key(Key::Delete);
    case SDLK_INSERT: return key(Key::Insert);
    case SDLK_SPACE: return key(Key::Space);
    case SDLK_LEFT: return key(Key::Left);
    case SDLK_RIGHT: return key(Key::Right);
    case SDLK_UP: return key(Key::Up);
    case SDLK_DOWN: return key(Key::Down);
    case SDLK_HOME: return key(Key::Home);
    case SDLK_END: return key(Key::End);
    case SDLK_PAGEUP: return key(Key::PageUp);
    case SDLK_PAGEDOWN: return key(Key::PageDown);
    case SDLK_APPLICATION: case SDLK_MENU: return key(Key::Menu);
    default: break;
  }
  SDL_Keycode sym = k.keysym.sym;
  // Maps by offset, which assumes Key lists F1 to F12 in order: SDLK_F3 becomes Key::F1 + 2.
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return key(static_cast<Key>(static_cast<int>(Key::F1) + (sym - SDLK_F1)));
  // Starts above 32 because space is Key::Space. For example '/' (47) becomes Character "/", and
  // 127 (delete) is excluded; capitals are lowered.
  if (sym > 32 && sym < 127) {
    Event e = key(Key::Character);
    e.character = std::string(1, static_cast<char>(sym >= 'A' && sym <= 'Z' ? sym - 'A' + 'a' : sym));
    return e;
  }
  return std::nullopt;
}

std::optional<PointerButton> pointer_button(Uint8 b) {
  if (b == SDL_BUTTON_LEFT) return PointerButton::Primary;
  if (b == SDL_BUTTON_RIGHT) return PointerButton::Secondary;
  if (b == SDL_BUTTON_MIDDLE) return PointerButton::Middle;
  // Extra buttons such as X1 and X2 are dropped.
  return std::nullopt;
}

Event simple(EventKind kind) {
  Event e;
  e.kind = kind;
  return e;
}

}  // namespace

// Does both, because a window may or may not be open; the eventfd write while a window is open is
// drained by the next open.
void wake_frame_loop() {
  if (std::uint32_t type = g_sdl_wake_event.load()) {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_eventfd(), &one, sizeof one);
}

Window::Window(WindowOptions options)
    : options_(options), logical_(options.logical_size), user_scale_(options.scale) {}

Window::~Window() {
  if (frame_) cairo_surface_destroy(frame_);
  if (window_) {
    // Zeroed before SDL is torn down so later wakes stop pushing events to it; SDL_Quit runs only
    // when open created a window, matching its own successful init.
    g_sdl_wake_event = 0;
    for (SDL_Cursor* c : cursors_)
      if (c) SDL_FreeCursor(c);
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }
}

std::expected<void, std::string> Window::open(const std::string& title) {
  // Drops stale wakes so a new headless window does not start with a repaint.
  drain_fd(wake_eventfd());  // wakes meant for an earlier window
  if (!options_.headless) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      return std::unexpected(std::string("cannot open a window: ") + SDL_GetError());
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    if (options_.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options_.start_maximized) flags |= SDL_WINDOW_MAXIMIZED;
    // The window size is in points: logical size times the user scale, so 1280x800 at 1.5 opens at
    // 1920x1200.
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               static_cast<int>(std::lround(logical_.width * user_scale_)),
                               static_cast<int>(std::lround(logical_.height * user_scale_)), flags);
    if (!window_) {
      std::string err = SDL_GetError();
      // Undoes SDL_Init here; window_ stays null, so the destructor will not quit again.
      SDL_Quit();
      return std::unexpected("cannot open a window: " + err);
    }
    // cursors_ is indexed by the Cursor value and holds four entries.
    cursors_[static_cast<int>(Cursor::Default)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursors_[static_cast<int>(Cursor::Pointer)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    cursors_[static_cast<int>(Cursor::Text)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    cursors_[static_cast<int>(Cursor::ResizeVertical)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
    // Published only once the window exists; earlier wakes reach just the eventfd.
    g_sdl_wake_event = SDL_RegisterEvents(1);
    SDL_StartTextInput();
    // Reads back the real size and pixel ratio, which differ from the request when maximized or on
    // HiDPI.
    read_geometry();
  }
  // Runs in both modes, so open fails early when the frame cannot be allocated.
  auto f = frame();
  if (!f) return std::unexpected(f.error());
  return {};
}

// Example: 1280x800 points backed by 2560x1600 pixels at user scale 2 gives ratio 2, a logical
// size of 640x400 and scale() 4.
void Window::read_geometry() {
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GetWindowSizeInPixels(window_, &pw, &ph);
  display_ratio_ = w > 0 ? static_cast<double>(pw) / w : 1.0;
  logical_ = {w / user_scale_, h / user_scale_};
}

void Window::apply_size() {
  // Headless keeps the new logical_ as is; the next frame() call reallocates to match.
  if (!window_) return;
  SDL_SetWindowSize(window_, static_cast<int>(std::lround(logical_.width * user_scale_)),
                    static_cast<int>(std::lround(logical_.height * user_scale_)));
  read_geometry();
}

void Window::resize(Size logical) {
  logical_ = logical;
  apply_size();
}

void Window::set_user_scale(double scale) {
  user_scale_ = scale;
  apply_size();
}

std::expected<cairo_surface_t*, std::string> Window::frame() {
  // Logical size times the full scale, at least 1 pixel: 640x400 at scale 4 gives 2560x1600. An
  // unchanged size reuses the surface.
  int w = static_cast<int>(std::max(1.0, std::round(logical_.width * scale())));
  int h = static_cast<int>(std::max(1.0, std::round(logical_.height * scale())));
  if (frame_ && cairo_image_surface_get_width(frame_) == w && cairo_image_surface_get_height(frame_) == h) return frame_;
  if (frame_) cairo_surface_destroy(frame_);
  frame_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(frame_) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(std::string("cannot allocate the frame: ") + cairo_status_to_string(cairo_surface_status(frame_)));
  return frame_;
}

void Window::present() {
  if (!window_ || !frame_) return;
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (!target) return;
  // Copies only the overlap, since during a resize the frame and the window surface can briefly
  // differ in size.
  int w = std::min(cairo_image_surface_get_width(frame_), target->w);
  int h = std::min(cairo_image_surface_get_height(frame_), target->h);
  const unsigned char* src = cairo_image_surface_get_data(frame_);
  int src_pitch = cairo_image_surface_get_stride(frame_);
  if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
  // Cairo's ARGB32 is native-endian 0xAARRGGBB, which is SDL's ARGB8888; the frame is opaque.
  SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, src, src_pitch, target->format->format, target->pixels,
                    target->pitch);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  SDL_UpdateWindowSurface(window_);
}

std::expected<void, std::string> Window::write_png(const std::string& path) const {
  if (!frame_) return std::unexpected("cannot write " + path + ": no frame was painted");
  cairo_status_t st = cairo_surface_write_to_png(frame_, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) return std::unexpected("cannot write " + path + ": " + cairo_status_to_string(st));
  return {};
}

void Window::show_cursor(Cursor c) {
  if (!window_ || c == current_cursor_) return;
  current_cursor_ = c;
  if (SDL_Cursor* sc = cursors_[static_cast<int>(c)]) SDL_SetCursor(sc);
}

void Window::set_title(const std::string& title) {
  if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

void Window::set_clipboard_text(const std::string& t) {
  // Headless keeps the text in clipboard_, so copy and paste still round-trip.
  if (window_) SDL_SetClipboardText(t.c_str());
  else clipboard_ = t;
}

std::string Window::clipboard_text() {
  if (!window_) return clipboard_;
  char* t = SDL_GetClipboardText();
  std::string out = t ? t : "";
  // SDL's clipboard string is allocated and must be released with SDL_free.
  SDL_free(t);
  return out;
}

void Window::set_text_input_area(std::optional<Rect> caret) {
  if (!window_ || !caret) return;
  // Scales by the user scale only, since SDL expects the rectangle in window points rather than
  // device pixels; a nullopt caret leaves the previous area in place.
  SDL_Rect r{static_cast<int>(caret->x0 * user_scale_), static_cast<int>(caret->y0 * user_scale_),
             static_cast<int>(caret->width() * user_scale_), static_cast<int>(caret->height() * user_scale_)};
  SDL_SetTextInputRect(&r);
}

void Window::drain(WindowListener& listener) {
  if (!window_) {
    // Headless, any number of wakes collapse into one repaint.
    if (drain_fd(wake_eventfd())) listener.repaint();
    return;
  }
  SDL_Event ev;
  while (!closed_ && SDL_PollEvent(&ev)) handle(ev, listener);
}

void Window::handle(const SDL_Event& ev, WindowListener& listener) {
  // Modifiers come from the current keyboard state, not from the event, and serve every case
  // below.
  Modifiers mods = sdl_modifiers(static_cast<Uint16>(SDL_GetModState()));
  switch (ev.type) {
    case SDL_QUIT: closed_ = true; break;
    case SDL_MOUSEMOTION: listener.input(Event::pointer_move(window_point(ev.motion.x, ev.motion.y), mods)); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      auto b = pointer_button(ev.button.button);
      if (!b) break;
      Point p = window_point(ev.button.x, ev.button.y);
      Event e = ev.type == SDL_MOUSEBUTTONDOWN ? Event::pointer_down(p, *b, mods) : Event::pointer_up(p, *b, mods);
      // SDL's click count, for example 2 for a double click.
      e.click_count = ev.button.clicks;
      listener.input(e);
      break;
    }
    case SDL_MOUSEWHEEL: {
      float dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
      // Flipped wheels are negated so a positive delta means the same direction on every device;
      // the position is where the pointer is now.
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
      int mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      listener.input(Event::wheel(window_point(mx, my), dx, dy, WheelUnit::Lines, mods));
      break;
    }
    case SDL_KEYDOWN:
      if (auto e = translate_key(ev.key)) listener.input(*e);
      break;
    case SDL_TEXTINPUT:
      // A chord with Control, (left) Alt or Super is a shortcut, never text: X11 reports Control+1
      // as the text "1" as well. AltGr, the right Alt on many layouts, still types its characters.
      if ((SDL_GetModState() & (KMOD_CTRL | KMOD_LALT | KMOD_GUI)) != 0) break;
      listener.input(Event::text_input(ev.text.text));
      break;
    case SDL_WINDOWEVENT:
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
          // Geometry is read before the repaint so the next frame is allocated at the new size.
          read_geometry();
          listener.repaint();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN: listener.repaint(); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: listener.input(simple(EventKind::FocusGained)); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: listener.input(simple(EventKind::FocusLost)); break;
        case SDL_WINDOWEVENT_LEAVE: listener.input(simple(EventKind::PointerLeave)); break;
        case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
        default: break;
      }
      break;
    default:
      // The nonzero check keeps type 0 from matching while no wake event is registered.
      if (ev.type == g_sdl_wake_event.load() && ev.type != 0) listener.repaint();
      break;
  }
}

void Window::wait(std::optional<std::chrono::steady_clock::duration> timeout) {
  int ms = -1;
  if (timeout)
    ms = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*timeout).count()));
  if (window_) {
    if (ms < 0) SDL_WaitEvent(nullptr);
    else SDL_WaitEventTimeout(nullptr, ms);
    return;
  }
  // poll only waits for the eventfd to become readable; drain reads it, so a wake that arrives
  // before the wait returns at once.
  pollfd fd{wake_eventfd(), POLLIN, 0};
  ::poll(&fd, 1, ms);
}

}  // namespace vesk_ui
