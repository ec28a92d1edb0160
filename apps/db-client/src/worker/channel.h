// An unbounded first-in first-out queue between two threads: a Sender and a Receiver over one
// mutex and condition variable. Each end belongs to one thread; dropping an end tells the other
// side that no more values will come (or be taken), which is how the worker and the UI notice
// that their peer has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace db_client {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool sender_gone = false;
  bool receiver_gone = false;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // False (and the value is dropped) when the receiving end has gone.
  bool send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks until a value arrives; none once the queue is empty and the sender has gone.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->sender_gone; });
    return take_front();
  }

  // Never blocks; none when nothing is queued.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return take_front();
  }

  // Waits until a value is queued (without taking it), the sender has gone, or the time is up.
  // True when a value is queued.
  bool wait_ready(std::chrono::milliseconds timeout) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->sender_gone; });
    return !state_->items.empty();
  }

 private:
  std::optional<T> take_front() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    return value;
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      // Values nobody will take are destroyed outside the lock.
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace db_client
