// The cancel slot: the cancel target of the statement the worker is executing right now, with
// the identity of that statement. Shared by the UI thread (take) and the "db-worker" thread
// (store, clear); every member is safe from any thread. The mutex is never held while a target
// fires or an engine call runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/engine.h"
#include "engine/uuid.h"

namespace db_client {

// One statement sent by a session: the connection it was meant for and a number the session
// never hands out twice.
struct QueryIdentity {
  Uuid connection_id;
  std::uint64_t query_number = 0;
  bool operator==(const QueryIdentity&) const = default;
};

class CancelSlot {
 public:
  // Replaces whatever the slot held. False once the slot is closed: the worker is shutting
  // down and must not start the statement.
  bool store(std::shared_ptr<CancelTarget> target, const QueryIdentity& identity);
  // Empties the slot if it still belongs to this statement (a cancel may already have taken it).
  void clear(const QueryIdentity& identity);
  // Takes the target out if the slot holds exactly this statement; null otherwise, so a caller
  // never reaches a newer statement than the one it means.
  std::shared_ptr<CancelTarget> take(const QueryIdentity& identity);
  // Shutdown: refuses further stores and hands out whatever target is still held.
  std::shared_ptr<CancelTarget> close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CancelTarget> target_;
  std::optional<QueryIdentity> identity_;
  bool closed_ = false;
};

}  // namespace db_client
