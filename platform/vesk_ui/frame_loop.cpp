#include "vesk_ui/frame_loop.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "vesk_ui/document_watcher.h"
#include "vesk_ui/palette/palette_overlay.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/script_runner.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/window.h"

namespace vesk_ui {

namespace {

using Clock = std::chrono::steady_clock;

// Frames driven by animations are paced to about 60 per second; frames after input are not.
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
// While an invocation runs and nothing asks for a frame, it is still polled this often, so that
// its end is reported even when the application forgets to ask for a frame.
constexpr auto kInvocationPollPeriod = std::chrono::milliseconds(250);

WindowOptions window_options(const FrameLoopConfig& c) {
  return {c.headless, c.logical_size, c.scale, c.resizable, c.start_maximized};
}

}  // namespace

struct FrameLoop::Impl final : WindowListener, ScriptHost {
  Impl(App& a, FrameLoopConfig c, FrameLoopStats& s)
      : app_(a),
        stats_(s),
        window_(window_options(c)),
        documents_(a.document(), c.flush_document_on_idle),
        access_file_(std::move(c.access_file)) {}

  App& app_;
  FrameLoopStats& stats_;
  Window window_;
  DocumentWatcher documents_;  // after the window: its thread, which wakes SDL, stops before SDL quits
  TextRenderer text_;
  Theme theme_ = theme::dark();
  LayoutTree tree_;
  Widget* root_ = nullptr;
  Point pointer_;
  bool pointer_inside_ = false;
  bool dirty_ = true;
  bool idle_flushed_ = false;
  Clock::time_point last_frame_{};
  std::optional<std::filesystem::path> access_file_;
  std::string access_written_;

  int run(Widget& root, const std::optional<std::filesystem::path>& script_file) {
    // The command palette lives above every view: the loop talks to the overlay, which passes
    // everything the palette does not take on to the application's root.
    PaletteOverlay overlay(root, app_);
    root_ = &overlay;
    int code = script_file ? ScriptRunner(*this).run(*script_file) : run_until_closed();
    went_idle();
    idle_flushed_ = false;
    root_ = nullptr;
    return code;
  }

  // ---- the loop ----

  int run_until_closed() {
    while (!quitting()) turn(std::nullopt);
    return 0;
  }

  // One turn: the window's events, then a frame if one is wanted (animation frames paced), else
  // sleep until `deadline` (none: until something happens).
  void turn(std::optional<Clock::time_point> deadline) {
    window_.drain(*this);
    if (quitting()) return;
    Clock::time_point now = Clock::now();
    // A sync deadline or a look at an unwatched folder is kept whether frames run or not.
    documents_.tick(now);
    if (frame_wanted(now)) {
      if (!dirty_ && now - last_frame_ < kFramePeriod) {
        window_.wait(std::min(last_frame_ + kFramePeriod, deadline.value_or(Clock::time_point::max())) - now);
        return;
      }
      run_frame();
      return;
    }
    went_idle();
    if (frame_asked()) return;  // the idle sync failed, or recovered: the window says so
    if (auto due = documents_.next_due(); due && (!deadline || *due < *deadline)) deadline = due;
    if (app_.invocations().has_running()) {
      Clock::time_point until = std::min(now + kInvocationPollPeriod, deadline.value_or(Clock::time_point::max()));
      if (now < until) window_.wait(until - now);
      window_.drain(*this);
      if (!quitting()) poll_invocations();
      return;
    }
    // Sleep until something happens, the caller's or the document's deadline, or the moment the
    // root said it will want a frame again (a message that starts to fade), whichever is first.
    if (auto wake = root_->wake_at(now); wake && (!deadline || *wake < *deadline)) deadline = wake;
    if (!deadline) window_.wait(std::nullopt);
    else if (now < *deadline) window_.wait(*deadline - now);
  }

  // The invocations widgets started: queued ones are offered to the root, running ones polled
  // once. Whatever changed is painted.
  void poll_invocations() {
    if (app_.invocations().run_frame(*root_, app_)) dirty_ = true;
  }

  void run_frame() {
    Clock::time_point now = Clock::now();
    update();
    layout();
    if (!draw(now)) return;
    window_.present();
    documents_.frame_done();
    dirty_ = false;
    idle_flushed_ = false;
    last_frame_ = now;
    ++stats_.frames;
    if (pointer_inside_ && window_.has_display()) window_.show_cursor(root_->cursor(pointer_));
    if (access_file_) write_access_file();
  }

  // Written beside the target and renamed over it, so that a reader never sees half a tree.
  void write_access_file() {
    std::optional<AccessNode> node = root_->accessibility();
    nlohmann::json j = node ? access_to_json(*node) : nlohmann::json(nullptr);
    std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (text == access_written_) return;
    std::filesystem::path tmp = *access_file_;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) {
        std::fprintf(stderr, "vesk: cannot write the accessibility tree to %s\n", tmp.c_str());
        return;
      }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, *access_file_, ec);
    if (ec) {
      std::fprintf(stderr, "vesk: cannot write the accessibility tree to %s: %s\n", access_file_->c_str(),
                   ec.message().c_str());
      return;
    }
    access_written_ = std::move(text);
  }

  void update() {
    app_.set_geometry(window_.logical_size(), window_.scale());
    if (documents_.changes_pending()) documents_.read_changes();
    root_->update(app_);
    poll_invocations();
  }

  void layout() {
    tree_.clear();
    NodeId node = root_->build_layout(tree_);
    tree_.compute(node, window_.logical_size());
    root_->apply_layout(tree_, node, {0, 0});
  }

  bool draw(Clock::time_point now) {
    auto frame = window_.frame();
    if (!frame) return false;
    cairo_t* cr = cairo_create(*frame);
    Color bg = theme_.colors.background;
    cairo_set_source_rgba(cr, bg.red(), bg.green(), bg.blue(), 1.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    {
      double scale = window_.scale();
      Scene scene(cr, Transform::scale(scale));
      DrawContext ctx{scene, text_, theme_, scene.current_transform(), scale, now};
      root_->draw(ctx);
    }
    cairo_destroy(cr);
    cairo_surface_flush(*frame);
    return true;
  }

  // A frame asked for by input, the window, the document or the application; animations aside.
  bool frame_asked() {
    // Changes on disk are read before deciding: the document's own writes wake the watcher
    // too, and want no frame.
    if (documents_.changes_pending() && documents_.read_changes()) dirty_ = true;
    if (documents_.take_frame_request()) dirty_ = true;
    if (dirty_ || app_.take_frame_request() || app_.invocations().has_queued()) dirty_ = true;
    return dirty_;
  }

  bool frame_wanted(Clock::time_point now) { return frame_asked() || root_->needs_frame(now); }

  void went_idle() {
    if (idle_flushed_) return;
    idle_flushed_ = true;
    if (auto r = app_.local_state().flush(); !r) std::fprintf(stderr, "vesk: %s\n", r.error().c_str());
    documents_.went_idle();
  }

  // ---- WindowListener ----

  void input(const Event& e) override { dispatch(e); }
  void repaint() override { dirty_ = true; }

  // ---- ScriptHost ----

  App& app() override { return app_; }
  Widget& root() override { return *root_; }
  Window& window() override { return window_; }

  void dispatch(const Event& e) override {
    if (e.is_pointer()) {
      pointer_ = e.position;
      pointer_inside_ = true;
      root_->handle_event(e, app_);
    } else if (e.kind == EventKind::PointerLeave) {
      pointer_inside_ = false;
      Event leave = e;
      leave.position = pointer_;
      root_->handle_event(leave, app_);
    } else {
      root_->handle_event(e, app_);
    }
    dirty_ = true;
  }

  void invalidate() override { dirty_ = true; }

  void settle() override {
    window_.drain(*this);
    if (!quitting() && frame_asked()) run_frame();
  }

  bool run_until_idle(Clock::time_point deadline) override {
    while (!quitting()) {
      window_.drain(*this);
      if (!frame_wanted(Clock::now())) return true;
      if (Clock::now() >= deadline) return false;
      turn(deadline);
    }
    return true;
  }

  void run_until(Clock::time_point deadline) override {
    while (!quitting() && Clock::now() < deadline) turn(deadline);
  }

  void run_frames(std::int64_t count) override {
    for (std::int64_t i = 0; i < count && !quitting(); ++i) {
      window_.drain(*this);
      Clock::time_point now = Clock::now();
      if (last_frame_ != Clock::time_point{} && now - last_frame_ < kFramePeriod)
        std::this_thread::sleep_for(kFramePeriod - (now - last_frame_));
      dirty_ = true;
      run_frame();
    }
  }

  void quit() override { window_.close(); }
  bool quitting() const override { return window_.closed(); }
};

FrameLoop::FrameLoop(App& app, FrameLoopConfig config) : impl_(std::make_unique<Impl>(app, config, stats_)) {}

FrameLoop::~FrameLoop() { impl_->app_.attach_window(nullptr); }

std::expected<void, std::string> FrameLoop::open() {
  if (auto r = impl_->window_.open(impl_->app_.window_title()); !r) return r;
  impl_->app_.attach_window(&impl_->window_);
  return {};
}

int FrameLoop::run(Widget& root, const std::optional<std::filesystem::path>& script_file) {
  return impl_->run(root, script_file);
}

}  // namespace vesk_ui
