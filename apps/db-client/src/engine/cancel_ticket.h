// Cancel tickets: which piece of a connection's work a cancel may reach. The worker opens a ticket
// before a statement (and keeps it open over the catalogue reload that follows) and retires it
// afterwards; a cancel target carries the number of its ticket and reaches nothing once that
// ticket is retired. Shared by the connection (worker thread) and its targets (any thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace db_client {

class CancelTickets {
 public:
  // `send_bound`: how long retiring waits for a cancel that is being sent for the open ticket.
  // None waits as long as it takes, for sends that must never outlive the connection (an
  // in-process interrupt); a network cancel holds only copies and is given a bound instead.
  explicit CancelTickets(std::optional<std::chrono::milliseconds> send_bound = std::nullopt)
      : send_bound_(send_bound) {}

  // Worker: retires the open ticket, if any, and opens the next one.
  std::uint64_t open();
  // Worker: work under the open ticket is over. Waits while a cancel is being sent for it, so that
  // the cancel cannot arrive during whatever the connection does next.
  void retire();
  // Worker: the open ticket was fired; checked before each round trip so that a cancel that came
  // before the work reached the server still stops it.
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  // Connection closing: retires the open ticket and refuses every later send.
  void shut();

  // Target: marks the ticket fired. False when it is no longer open (its work is over) or was
  // fired already, so a target fires at most once and never reaches later work.
  bool mark(std::uint64_t ticket);
  // Target: runs `send` (the interrupt, or one cancel request over the network) only while the
  // ticket is still open; retiring waits for it. False when the ticket was retired.
  bool send_while_open(std::uint64_t ticket, const std::function<void()>& send);
  // Target: a cancel that reaches the server while the statement is still on its way there is
  // ignored, so the request is sent again at widening intervals until the work has ended (about
  // six seconds in all). Runs on the calling thread: the cancel's own thread.
  void send_until_retired(std::uint64_t ticket, const std::function<void()>& send);
  // True once the ticket is retired; waits at most `timeout` for that.
  bool wait_retired(std::uint64_t ticket, std::chrono::milliseconds timeout);

 private:
  void retire_locked(std::unique_lock<std::mutex>& lock);
  bool is_open_locked(std::uint64_t ticket) const { return !shut_ && open_ != 0 && open_ == ticket; }

  const std::optional<std::chrono::milliseconds> send_bound_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t last_ = 0;  // the last ticket handed out
  std::uint64_t open_ = 0;  // 0 while none is open
  int sending_ = 0;         // sends in flight for the open ticket
  bool shut_ = false;
  std::atomic<bool> fired_{false};  // the open ticket was fired
};

}  // namespace db_client
