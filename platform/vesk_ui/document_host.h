// SharedDocumentHost: how the frame loop sees the application's shared document without knowing
// its type. The application adapts its store to this interface and hands it over through the
// launch descriptor's persistence opener; widgets downcast App::document() to their adapter.
// UI thread only, except wake_fd, which the loop's watcher thread polls.
#pragma once

#include <chrono>
#include <optional>

namespace vesk_ui {

class SharedDocumentHost {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~SharedDocumentHost() = default;
  // A descriptor that becomes readable when the document changed on disk (for example an
  // inotify descriptor); -1 when there is none. It must stay open as long as the host lives.
  virtual int wake_fd() const { return -1; }
  // Reads changes from disk and merges them (called before a frame after wake_fd fired, and
  // before the first frame); true when the document changed.
  virtual bool poll_changes() { return false; }
  // Called after each frame: the place to append this frame's local changes, and to make them
  // durable once they have waited long enough.
  virtual void frame_done() {}
  // Called when the window goes idle and at exit: make everything durable.
  virtual void flush() {}
  // The moment the host needs tick() even when no frame runs: a change that must reach the disk
  // by then, or a look at a folder whose changes raise no event. None: nothing is due.
  virtual std::optional<Clock::time_point> next_due() const { return std::nullopt; }
  // Does what is due at `now`; true when the document changed and the window should show it.
  virtual bool tick(Clock::time_point) { return false; }
  // True once after something the window shows changed outside a frame's update (a write that
  // failed after the frame, a problem that was resolved), so that a frame shows it.
  virtual bool take_frame_request() { return false; }
};

}  // namespace vesk_ui
