/*
 * The constructor starts a watch thread only when the document offers a descriptor; the thread
 * blocks in poll on that descriptor and on an eventfd used to stop it. When the descriptor fires,
 * the thread sets signalled_, wakes the loop and waits until read_changes clears the flag, so a
 * descriptor that stays readable is reported once per read. The other methods pass straight to the
 * document on the UI thread.
 */
#include "vesk_ui/document_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "vesk_ui/document_host.h"
#include "vesk_ui/wake.h"

namespace vesk_ui {

DocumentWatcher::DocumentWatcher(SharedDocumentHost* doc, bool flush_on_idle)
    : doc_(doc), flush_on_idle_(flush_on_idle) {
  if (!doc_ || doc_->wake_fd() < 0) return;
  fd_ = doc_->wake_fd();
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { watch(); });
}

DocumentWatcher::~DocumentWatcher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  resume_.notify_all();
  std::uint64_t one = 1;
  // The eventfd write ends a poll that is still blocked, and the flag under the mutex ends a wait
  // on resume_; either way the thread returns and can be joined.
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
}

bool DocumentWatcher::read_changes() {
  // The first call reports a change even when the document reads nothing, so the first frame shows
  // its state.
  bool changed = first_read_ || merged_;
  if (doc_ && doc_->poll_changes()) changed = true;
  first_read_ = false;
  merged_ = false;
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      signalled_ = false;
    }
    resume_.notify_all();
  }
  return changed;
}

void DocumentWatcher::frame_done() {
  if (doc_) doc_->frame_done();
}

void DocumentWatcher::went_idle() {
  if (doc_ && flush_on_idle_) doc_->flush();
}

std::optional<std::chrono::steady_clock::time_point> DocumentWatcher::next_due() const {
  return doc_ ? doc_->next_due() : std::nullopt;
}

void DocumentWatcher::tick(std::chrono::steady_clock::time_point now) {
  if (doc_ && doc_->tick(now)) merged_ = true;
}

bool DocumentWatcher::take_frame_request() { return doc_ && doc_->take_frame_request(); }

void DocumentWatcher::watch() {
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

}  // namespace vesk_ui
