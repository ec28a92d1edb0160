/*
 * Guards a connection's cancels with numbered tickets under one mutex. The worker opens and
 * retires tickets, and targets can mark or send only for the ticket still open. A count of sends
 * in flight lets retiring wait until current sends end. The condition variable wakes both retirers
 * and wait_retired callers.
 */
#include "engine/cancel_ticket.h"

#include <array>

namespace db_client {

std::uint64_t CancelTickets::open() {
  std::unique_lock lock(mutex_);
  retire_locked(lock);
  // 0 is never open, so a ticket taken after shut reaches nothing.
  if (shut_) return 0;
  open_ = ++last_;
  fired_.store(false, std::memory_order_release);
  return open_;
}

void CancelTickets::retire() {
  std::unique_lock lock(mutex_);
  retire_locked(lock);
}

void CancelTickets::shut() {
  std::unique_lock lock(mutex_);
  retire_locked(lock);
  shut_ = true;
}

void CancelTickets::retire_locked(std::unique_lock<std::mutex>& lock) {
  if (send_bound_) {
    // Once the bound passes, retiring goes ahead while the send may still be running.
    changed_.wait_for(lock, *send_bound_, [&] { return sending_ == 0; });
  } else {
    changed_.wait(lock, [&] { return sending_ == 0; });
  }
  open_ = 0;
  fired_.store(false, std::memory_order_release);
  changed_.notify_all();
}

bool CancelTickets::mark(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (!is_open_locked(ticket) || fired_.load(std::memory_order_acquire)) return false;
  fired_.store(true, std::memory_order_release);
  return true;
}

bool CancelTickets::send_while_open(std::uint64_t ticket, const std::function<void()>& send) {
  {
    std::lock_guard lock(mutex_);
    if (!is_open_locked(ticket)) return false;
    // Counted under the lock but sent outside it, so retire waits for the send without blocking
    // marks.
    ++sending_;
  }
  send();
  {
    std::lock_guard lock(mutex_);
    --sending_;
  }
  changed_.notify_all();
  return true;
}

bool CancelTickets::wait_retired(std::uint64_t ticket, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !is_open_locked(ticket); });
}

void CancelTickets::send_until_retired(std::uint64_t ticket, const std::function<void()>& send) {
  using std::chrono::milliseconds;
  static constexpr std::array<milliseconds, 8> kPauses = {milliseconds(0),   milliseconds(50),  milliseconds(100),
                                                          milliseconds(200), milliseconds(400), milliseconds(800),
                                                          milliseconds(1600), milliseconds(3200)};
  // Pauses total 6350 ms; the first send goes out at once, and at most eight are sent.
  for (milliseconds pause : kPauses) {
    if (wait_retired(ticket, pause)) return;
    if (!send_while_open(ticket, send)) return;
  }
}

}  // namespace db_client
