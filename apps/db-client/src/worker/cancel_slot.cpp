#include "worker/cancel_slot.h"

#include <utility>

namespace db_client {

bool CancelSlot::store(std::shared_ptr<CancelTarget> target, const QueryIdentity& identity) {
  std::shared_ptr<CancelTarget> replaced;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  replaced = std::exchange(target_, std::move(target));
  identity_ = identity;
  return true;
}

void CancelSlot::clear(const QueryIdentity& identity) {
  std::shared_ptr<CancelTarget> cleared;
  std::lock_guard lock(mutex_);
  if (target_ && identity_ == identity) {
    cleared = std::move(target_);
    target_.reset();
    identity_.reset();
  }
}

std::shared_ptr<CancelTarget> CancelSlot::take(const QueryIdentity& identity) {
  std::lock_guard lock(mutex_);
  if (!target_ || identity_ != identity) return nullptr;
  identity_.reset();
  return std::exchange(target_, nullptr);
}

std::shared_ptr<CancelTarget> CancelSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  identity_.reset();
  return std::exchange(target_, nullptr);
}

bool CancelSlot::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace db_client
