/*
 * Keeps the cancel slot's lists and its held target under one mutex. A queued identity is either
 * started, becoming the held target and identity, or withdrawn by a cancel, and then its start is
 * refused. A target leaves the slot only as a return value or is destroyed after the lock is
 * released.
 */
#include "worker/cancel_slot.h"

#include <algorithm>
#include <utility>

namespace db_client {

namespace {
bool remove_from(std::vector<QueryIdentity>& list, const QueryIdentity& identity) {
  auto it = std::ranges::find(list, identity);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
}  // namespace

void CancelSlot::queue(const QueryIdentity& identity) {
  std::lock_guard lock(mutex_);
  queued_.push_back(identity);
}

void CancelSlot::unqueue(const QueryIdentity& identity) {
  std::lock_guard lock(mutex_);
  remove_from(queued_, identity);
}

CancelSlot::Start CancelSlot::start(std::shared_ptr<CancelTarget> target, const QueryIdentity& identity) {
  // Declared before the lock so that the displaced target is destroyed only after the mutex is
  // released.
  std::shared_ptr<CancelTarget> replaced;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (closed_) return Start::Closed;
  remove_from(queued_, identity);
  if (remove_from(withdrawn_, identity)) return Start::Withdrawn;
  replaced = std::exchange(target_, std::move(target));
  identity_ = identity;
  return Start::Run;
}

bool CancelSlot::clear(const QueryIdentity& identity) {
  std::shared_ptr<CancelTarget> cleared;
  std::lock_guard lock(mutex_);
  if (!identity_ || *identity_ != identity) return false;
  // When a cancel has already taken the target, identity_ still matches but target_ is null, so
  // this reports false.
  const bool held = target_ != nullptr;
  cleared = std::exchange(target_, nullptr);
  identity_.reset();
  return held;
}

bool CancelSlot::holds(const QueryIdentity& identity) const {
  std::lock_guard lock(mutex_);
  return target_ && identity_ == identity;
}

CancelSlot::Cancel CancelSlot::cancel(const QueryIdentity& identity) {
  std::lock_guard lock(mutex_);
  if (target_ && identity_ == identity) return Cancel{true, std::exchange(target_, nullptr)};
  if (remove_from(queued_, identity)) {
    withdrawn_.push_back(identity);
    return Cancel{true, nullptr};
  }
  return Cancel{};
}

std::shared_ptr<CancelTarget> CancelSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  identity_.reset();
  // Queued identities stay listed, but any later start returns Closed.
  return std::exchange(target_, nullptr);
}

bool CancelSlot::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace db_client
