// DocumentWatcher: keeps the frame loop and the shared document in step. A thread of its own
// ("vesk-doc-watch") waits on the document's descriptor while the loop sleeps and wakes the loop
// when changes arrive on disk; the loop has them read before its next frame, hands over each
// frame's local changes and has them made durable whenever the window goes idle, and lets the
// document do what falls due by the clock (a sync deadline, a look at an unwatched folder) even
// while it sleeps. Owned by the
// FrameLoop; every method runs on the UI thread, the watch thread only polls and wakes the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk_ui {

class SharedDocumentHost;

class DocumentWatcher {
 public:
  // `doc` may be null (an application without a shared document); it must outlive the watcher.
  DocumentWatcher(SharedDocumentHost* doc, bool flush_on_idle);
  ~DocumentWatcher();
  DocumentWatcher(const DocumentWatcher&) = delete;
  DocumentWatcher& operator=(const DocumentWatcher&) = delete;

  // True when changes wait to be read or be shown: before the first frame, after the descriptor
  // fired, and after tick() merged some.
  bool changes_pending() const { return first_read_ || merged_ || signalled_.load(); }
  // Before a frame's update: reads what waits, then lets the watch thread look again. True when
  // the document changed (or was never read), so that the window shows it; the descriptor also
  // fires for the document's own writes, which need no frame.
  bool read_changes();
  // After a frame: the document appends that frame's local changes.
  void frame_done();
  // The window went idle, or the loop ends: the changes so far become durable, unless the
  // application asked to flush at other times.
  void went_idle();
  // When the document next needs tick(), whether or not frames run; the loop's sleep ends then.
  std::optional<std::chrono::steady_clock::time_point> next_due() const;
  // Lets the document do what is due at `now`.
  void tick(std::chrono::steady_clock::time_point now);
  // Whether the document asked for a frame since the last call.
  bool take_frame_request();

 private:
  void watch();

  SharedDocumentHost* doc_;
  bool flush_on_idle_;
  bool first_read_ = true;
  bool merged_ = false;

  // The watch thread pauses after each signal until the changes were read, so that a descriptor
  // that stays readable does not spin.
  int fd_ = -1;
  int stop_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable resume_;
  std::atomic<bool> signalled_{false};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vesk_ui
