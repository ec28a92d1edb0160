#include "vesk_ui/frame_loop.h"

#include <SDL.h>
#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "vesk_ui/document_host.h"
#include "vesk_ui/portal.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/wake.h"

namespace vesk_ui {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

namespace {

// Frames driven by animations are paced to about 60 per second; frames after input are not.
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

std::atomic<std::uint32_t> g_sdl_wake_event{0};

int wake_eventfd() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void drain_fd(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {}
}

}  // namespace

void wake_frame_loop() {
  if (std::uint32_t type = g_sdl_wake_event.load()) {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_eventfd(), &one, sizeof one);
}

namespace {

// Watches the document's descriptor on its own thread while the loop sleeps in SDL's wait, and
// pauses after each signal until the loop has read the changes, so a descriptor that stays
// readable does not spin.
class DocumentWatcher {
 public:
  explicit DocumentWatcher(int fd) : fd_(fd) {
    stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~DocumentWatcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    resume_.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
  }
  bool signalled() const { return signalled_.load(); }
  void acknowledge() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = false;
    }
    resume_.notify_all();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "vesk-doc-watch");
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      std::unique_lock lock(mutex_);
      signalled_ = true;
      wake_frame_loop();
      resume_.wait(lock, [this] { return stopping_ || !signalled_; });
      if (stopping_) return;
    }
  }
  int fd_;
  int stop_fd_;
  std::mutex mutex_;
  std::condition_variable resume_;
  std::atomic<bool> signalled_{false};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct FrameLoop::Impl : WindowPort {
  App& app;
  FrameLoopConfig config;
  FrameLoopStats* stats = nullptr;
  Widget* root = nullptr;

  // Geometry.
  Size logical;
  double user_scale = 1.0;
  double display_ratio = 1.0;  // device pixels per window point (HiDPI displays)
  double scale() const { return user_scale * display_ratio; }

  // Painting.
  cairo_surface_t* frame = nullptr;  // device pixels
  TextRenderer text;
  Theme theme = theme::dark();
  LayoutTree tree;

  // Window.
  SDL_Window* window = nullptr;
  SDL_Cursor* cursors[4] = {};
  Cursor current_cursor = Cursor::Default;
  std::string clipboard;  // headless
  Point pointer;
  bool pointer_inside = false;

  // Loop state.
  bool quit = false;
  bool dirty = true;
  bool doc_pending = true;
  bool idle_flushed = false;
  Clock::time_point last_frame{};
  std::unique_ptr<DocumentWatcher> watcher;

  Impl(App& a, FrameLoopConfig c) : app(a), config(c), logical(c.logical_size), user_scale(c.scale) {}

  ~Impl() override {
    watcher.reset();
    if (frame) cairo_surface_destroy(frame);
    if (window) {
      g_sdl_wake_event = 0;
      for (SDL_Cursor* c : cursors)
        if (c) SDL_FreeCursor(c);
      SDL_DestroyWindow(window);
      SDL_Quit();
    }
  }

  // WindowPort.
  void set_title(const std::string& title) override {
    if (window) SDL_SetWindowTitle(window, title.c_str());
  }
  void set_clipboard_text(const std::string& t) override {
    if (window) SDL_SetClipboardText(t.c_str());
    else clipboard = t;
  }
  std::string clipboard_text() override {
    if (!window) return clipboard;
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
  }
  void set_text_input_area(std::optional<Rect> caret) override {
    if (!window || !caret) return;
    SDL_Rect r{static_cast<int>(caret->x0 * user_scale), static_cast<int>(caret->y0 * user_scale),
               static_cast<int>(caret->width() * user_scale), static_cast<int>(caret->height() * user_scale)};
    SDL_SetTextInputRect(&r);
  }
  void close() override { quit = true; }

  std::expected<void, std::string> open() {
    if (!config.headless) {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
      if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return std::unexpected(std::string("cannot open a window: ") + SDL_GetError());
      Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
      if (config.resizable) flags |= SDL_WINDOW_RESIZABLE;
      if (config.start_maximized) flags |= SDL_WINDOW_MAXIMIZED;
      window = SDL_CreateWindow(app.window_title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                static_cast<int>(std::lround(logical.width * user_scale)),
                                static_cast<int>(std::lround(logical.height * user_scale)), flags);
      if (!window) {
        std::string err = SDL_GetError();
        SDL_Quit();
        return std::unexpected("cannot open a window: " + err);
      }
      cursors[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
      cursors[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
      cursors[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
      cursors[3] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
      g_sdl_wake_event = SDL_RegisterEvents(1);
      SDL_StartTextInput();
      read_window_geometry();
    }
    if (SharedDocumentHost* doc = app.document(); doc && doc->wake_fd() >= 0 && !config.headless)
      watcher = std::make_unique<DocumentWatcher>(doc->wake_fd());
    app.attach_window(this);
    return ensure_surface();
  }

  void read_window_geometry() {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    display_ratio = w > 0 ? static_cast<double>(pw) / w : 1.0;
    logical = {w / user_scale, h / user_scale};
  }

  Size device_size() const {
    return {std::max(1.0, std::round(logical.width * scale())), std::max(1.0, std::round(logical.height * scale()))};
  }

  std::expected<void, std::string> ensure_surface() {
    Size d = device_size();
    int w = static_cast<int>(d.width), h = static_cast<int>(d.height);
    if (frame && cairo_image_surface_get_width(frame) == w && cairo_image_surface_get_height(frame) == h) return {};
    if (frame) cairo_surface_destroy(frame);
    frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS)
      return std::unexpected(std::string("cannot allocate the frame: ") + cairo_status_to_string(cairo_surface_status(frame)));
    return {};
  }

  // ---- frames ----

  bool frame_wanted(Clock::time_point now) {
    if (dirty || doc_pending || app.take_frame_request()) {
      dirty = true;
      return true;
    }
    if (watcher && watcher->signalled()) {
      doc_pending = true;
      return true;
    }
    return root->needs_frame(now);
  }

  void run_frame() {
    Clock::time_point now = Clock::now();
    app.set_geometry(logical, scale());
    if (doc_pending) {
      if (SharedDocumentHost* doc = app.document()) doc->poll_changes();
      doc_pending = false;
      if (watcher) watcher->acknowledge();
    }
    root->update(app);

    tree.clear();
    NodeId node = root->build_layout(tree);
    tree.compute(node, logical);
    root->apply_layout(tree, node, {0, 0});

    if (!ensure_surface()) return;
    cairo_t* cr = cairo_create(frame);
    Color bg = theme.colors.background;
    cairo_set_source_rgba(cr, bg.red(), bg.green(), bg.blue(), 1.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    {
      Scene scene(cr, Transform::scale(scale()));
      DrawContext ctx{scene, text, theme, scene.current_transform(), scale(), now};
      root->draw(ctx);
    }
    cairo_destroy(cr);
    cairo_surface_flush(frame);
    present();
    if (SharedDocumentHost* doc = app.document()) doc->frame_done();
    dirty = false;
    idle_flushed = false;
    last_frame = now;
    ++stats->frames;
    update_cursor();
  }

  void present() {
    if (!window) return;
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return;
    int w = std::min(cairo_image_surface_get_width(frame), target->w);
    int h = std::min(cairo_image_surface_get_height(frame), target->h);
    const unsigned char* src = cairo_image_surface_get_data(frame);
    int src_pitch = cairo_image_surface_get_stride(frame);
    if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
    // Cairo's ARGB32 is native-endian 0xAARRGGBB, which is SDL's ARGB8888; the frame is opaque.
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, src, src_pitch, target->format->format, target->pixels,
                      target->pitch);
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    SDL_UpdateWindowSurface(window);
  }

  void update_cursor() {
    if (!window || !pointer_inside) return;
    Cursor c = root->cursor(pointer);
    if (c == current_cursor) return;
    current_cursor = c;
    if (SDL_Cursor* sc = cursors[static_cast<int>(c)]) SDL_SetCursor(sc);
  }

  void on_idle() {
    if (idle_flushed) return;
    idle_flushed = true;
    if (auto r = app.local_state().flush(); !r) std::fprintf(stderr, "vesk: %s\n", r.error().c_str());
    if (config.flush_document_on_idle)
      if (SharedDocumentHost* doc = app.document()) doc->flush();
  }

  // ---- events ----

  void dispatch(const Event& e) {
    if (e.is_pointer()) {
      pointer = e.position;
      pointer_inside = true;
    }
    root->handle_event(e, app);
    dirty = true;
  }

  static Modifiers sdl_modifiers(Uint16 mod) {
    return {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_GUI) != 0};
  }

  static std::optional<Event> translate_key(const SDL_KeyboardEvent& k) {
    Modifiers m = sdl_modifiers(k.keysym.mod);
    auto key = [&](Key kk) { Event e = Event::key_down(kk, m); e.repeat = k.repeat != 0; return e; };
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
      default: break;
    }
    SDL_Keycode sym = k.keysym.sym;
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
      return key(static_cast<Key>(static_cast<int>(Key::F1) + (sym - SDLK_F1)));
    if (sym > 32 && sym < 127) {
      Event e = key(Key::Character);
      e.character = std::string(1, static_cast<char>(sym >= 'A' && sym <= 'Z' ? sym - 'A' + 'a' : sym));
      return e;
    }
    return std::nullopt;
  }

  Point window_point(int x, int y) const { return {x / user_scale, y / user_scale}; }

  // Handles one SDL event; returns false for events that carry nothing for the widgets.
  void handle_sdl(const SDL_Event& ev) {
    Modifiers mods = sdl_modifiers(static_cast<Uint16>(SDL_GetModState()));
    switch (ev.type) {
      case SDL_QUIT: quit = true; break;
      case SDL_MOUSEMOTION: dispatch(Event::pointer_move(window_point(ev.motion.x, ev.motion.y), mods)); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        PointerButton b;
        if (ev.button.button == SDL_BUTTON_LEFT) b = PointerButton::Primary;
        else if (ev.button.button == SDL_BUTTON_RIGHT) b = PointerButton::Secondary;
        else if (ev.button.button == SDL_BUTTON_MIDDLE) b = PointerButton::Middle;
        else break;
        Point p = window_point(ev.button.x, ev.button.y);
        Event e = ev.type == SDL_MOUSEBUTTONDOWN ? Event::pointer_down(p, b, mods) : Event::pointer_up(p, b, mods);
        e.click_count = ev.button.clicks;
        dispatch(e);
        break;
      }
      case SDL_MOUSEWHEEL: {
        float dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        dispatch(Event::wheel(window_point(mx, my), dx, dy, WheelUnit::Lines, mods));
        break;
      }
      case SDL_KEYDOWN:
        if (auto e = translate_key(ev.key)) dispatch(*e);
        break;
      case SDL_TEXTINPUT: dispatch(Event::text_input(ev.text.text)); break;
      case SDL_WINDOWEVENT:
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            read_window_geometry();
            dirty = true;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN: dirty = true; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: { Event e; e.kind = EventKind::FocusGained; dispatch(e); break; }
          case SDL_WINDOWEVENT_FOCUS_LOST: { Event e; e.kind = EventKind::FocusLost; dispatch(e); break; }
          case SDL_WINDOWEVENT_LEAVE: {
            pointer_inside = false;
            Event e;
            e.kind = EventKind::PointerLeave;
            e.position = pointer;
            root->handle_event(e, app);
            dirty = true;
            break;
          }
          case SDL_WINDOWEVENT_CLOSE: quit = true; break;
          default: break;
        }
        break;
      default:
        if (ev.type == g_sdl_wake_event.load() && ev.type != 0) dirty = true;
        break;
    }
  }

  void drain_events() {
    if (window) {
      SDL_Event ev;
      while (!quit && SDL_PollEvent(&ev)) handle_sdl(ev);
    } else {
      // Headless: wakes from other threads ask for a frame.
      std::uint64_t v;
      if (::read(wake_eventfd(), &v, sizeof v) > 0) dirty = true;
    }
  }

  // Sleeps until input, a wake or the timeout (none: forever).
  void wait(std::optional<Clock::duration> timeout) {
    int ms = -1;
    if (timeout) ms = static_cast<int>(std::max<long long>(0, std::chrono::ceil<Millis>(*timeout).count()));
    if (window) {
      if (ms < 0) SDL_WaitEvent(nullptr);
      else SDL_WaitEventTimeout(nullptr, ms);
      return;
    }
    SharedDocumentHost* doc = app.document();
    int doc_fd = doc ? doc->wake_fd() : -1;
    pollfd fds[2] = {{wake_eventfd(), POLLIN, 0}, {doc_fd, POLLIN, 0}};
    int rc = ::poll(fds, doc_fd >= 0 ? 2 : 1, ms);
    if (rc > 0 && doc_fd >= 0 && (fds[1].revents & POLLIN)) doc_pending = true;
  }

  // One turn of the loop: events, then a frame if one is wanted (animation frames paced), else
  // sleep until `deadline` (none: until something happens). Returns when it ran a frame, waited,
  // or the deadline passed.
  void turn(std::optional<Clock::time_point> deadline) {
    drain_events();
    if (quit) return;
    Clock::time_point now = Clock::now();
    if (frame_wanted(now)) {
      if (!dirty && now - last_frame < kFramePeriod) {
        Clock::time_point next = last_frame + kFramePeriod;
        if (deadline && *deadline < next) next = *deadline;
        wait(next - now);
        return;
      }
      run_frame();
      return;
    }
    on_idle();
    if (deadline) {
      if (now >= *deadline) return;
      wait(*deadline - now);
    } else {
      wait(std::nullopt);
    }
  }

  // Events and the frames they cause, without animation frames: a script's commands act on
  // what was painted after the previous command.
  void settle() {
    drain_events();
    if (quit) return;
    if (dirty || doc_pending || app.take_frame_request() || (watcher && watcher->signalled())) {
      dirty = true;
      run_frame();
    }
  }

  int run_interactive() {
    while (!quit) turn(std::nullopt);
    return 0;
  }

  // ---- automation ----

  std::expected<void, std::string> write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
    out << data;
    out.close();
    if (!out) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
    return {};
  }

  std::expected<void, std::string> execute(const script::Command& c) {
    using script::Op;
    switch (c.op) {
      case Op::Size:
        logical = {c.x, c.y};
        if (window) {
          SDL_SetWindowSize(window, static_cast<int>(std::lround(c.x * user_scale)),
                            static_cast<int>(std::lround(c.y * user_scale)));
          read_window_geometry();
        }
        dirty = true;
        return {};
      case Op::Scale:
        user_scale = c.x;
        if (window) {
          SDL_SetWindowSize(window, static_cast<int>(std::lround(logical.width * user_scale)),
                            static_cast<int>(std::lround(logical.height * user_scale)));
          read_window_geometry();
        }
        dirty = true;
        return {};
      case Op::Move: dispatch(Event::pointer_move({c.x, c.y})); return {};
      case Op::Press:
        dispatch(Event::pointer_move({c.x, c.y}));
        dispatch(Event::pointer_down({c.x, c.y}, c.button));
        settle();
        dispatch(Event::pointer_up({c.x, c.y}, c.button));
        return {};
      case Op::Down: dispatch(Event::pointer_down({c.x, c.y}, c.button)); return {};
      case Op::Up: dispatch(Event::pointer_up({c.x, c.y}, c.button)); return {};
      case Op::Wheel: dispatch(Event::wheel({c.x, c.y}, c.dx, c.dy, c.unit)); return {};
      case Op::Key: dispatch(c.key); return {};
      case Op::Text: dispatch(Event::text_input(c.text)); return {};
      case Op::Action: {
        dirty = true;
        if (!root->perform_semantic_action(c.text, c.action, app))
          return std::unexpected("no control handled " + std::string(semantic_action_name(c.action.kind)) +
                                 " on \"" + c.text + "\"");
        return {};
      }
      case Op::Idle: {
        Clock::time_point deadline = Clock::now() + Millis(c.count);
        while (!quit) {
          drain_events();
          if (!frame_wanted(Clock::now())) return {};
          if (Clock::now() >= deadline)
            return std::unexpected("still busy after " + std::to_string(c.count) + " ms");
          turn(deadline);
        }
        return {};
      }
      case Op::Frames:
        for (std::int64_t i = 0; i < c.count && !quit; ++i) {
          drain_events();
          Clock::time_point now = Clock::now();
          if (last_frame != Clock::time_point{} && now - last_frame < kFramePeriod)
            std::this_thread::sleep_for(kFramePeriod - (now - last_frame));
          dirty = true;
          run_frame();
        }
        return {};
      case Op::Sleep: {
        Clock::time_point deadline = Clock::now() + Millis(c.count);
        while (!quit && Clock::now() < deadline) turn(deadline);
        return {};
      }
      case Op::PickSave: portal::scripted::answer_next(portal::PickedPath{c.text}); return {};
      case Op::PickDismiss: portal::scripted::answer_next(portal::Dismissed{}); return {};
      case Op::PickFail: portal::scripted::answer_next(portal::PickFailed{c.text}); return {};
      case Op::Screenshot: {
        cairo_status_t st = cairo_surface_write_to_png(frame, c.text.c_str());
        if (st != CAIRO_STATUS_SUCCESS)
          return std::unexpected("cannot write " + c.text + ": " + cairo_status_to_string(st));
        return {};
      }
      case Op::Access: {
        std::optional<AccessNode> node = root->accessibility();
        nlohmann::json j = node ? access_to_json(*node) : nlohmann::json(nullptr);
        return write_file(c.text, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      }
      case Op::Quit: quit = true; return {};
    }
    return {};
  }

  int run_script(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "script: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
      return 1;
    }
    portal::scripted::begin();
    struct EndScript {
      ~EndScript() { portal::scripted::end(); }
    } end_script;
    settle();
    std::string line;
    int number = 0;
    while (!quit && std::getline(in, line)) {
      ++number;
      auto parsed = script::parse_line(line);
      if (!parsed) {
        std::fprintf(stderr, "script:%d: %s\n", number, parsed.error().c_str());
        return 1;
      }
      if (!*parsed) continue;
      if (auto r = execute(**parsed); !r) {
        std::fprintf(stderr, "script:%d: %s\n", number, r.error().c_str());
        return 1;
      }
      settle();
    }
    return 0;
  }
};

FrameLoop::FrameLoop(App& app, FrameLoopConfig config) : impl_(std::make_unique<Impl>(app, config)) {
  impl_->stats = &stats_;
}

FrameLoop::~FrameLoop() { impl_->app.attach_window(nullptr); }

std::expected<void, std::string> FrameLoop::open() { return impl_->open(); }

int FrameLoop::run(Widget& root, const std::optional<std::filesystem::path>& script_file) {
  impl_->root = &root;
  drain_fd(wake_eventfd());
  int code = script_file ? impl_->run_script(*script_file) : impl_->run_interactive();
  impl_->on_idle();
  impl_->idle_flushed = false;
  impl_->root = nullptr;
  return code;
}

}  // namespace vesk_ui
