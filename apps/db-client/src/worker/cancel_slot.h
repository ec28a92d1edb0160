// The cancel slot: what a cancel can reach. It knows the statements sent to the worker and not
// started yet (a cancel withdraws them: they never run) and holds the cancel target of the work
// the worker is doing right now, with the identity of the statement it belongs to. Shared by the
// UI thread (queue, cancel) and the "db-worker" thread (start, clear); every member is safe from
// any thread. The mutex is never held while a target fires or an engine call runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/uuid.h"

namespace db_client {

// One statement sent by a session: the connection it was meant for and a number the session
// never hands out twice. Number 0 is never handed out; the worker uses it for its own work (a
// connect's catalogue, a table page), which only closing the worker may cancel.
struct QueryIdentity {
  Uuid connection_id;
  std::uint64_t query_number = 0;
  bool operator==(const QueryIdentity&) const = default;
};

class CancelSlot {
 public:
  // UI side, as the statement is sent: from now until the worker starts it, a cancel withdraws it.
  void queue(const QueryIdentity& identity);
  // UI side: the statement never reached the worker (it had gone).
  void unqueue(const QueryIdentity& identity);

  enum class Start { Run, Withdrawn, Closed };
  // Worker: the work of this identity starts now, reachable through `target` (null when there is
  // nothing to reach) until `clear`. Withdrawn: a cancel came while the statement was queued and
  // it must not run. Closed: the worker is shutting down and must not start anything.
  Start start(std::shared_ptr<CancelTarget> target, const QueryIdentity& identity);
  // Worker: the work is over. False when a cancel took its target meanwhile.
  bool clear(const QueryIdentity& identity);
  // Worker: whether the target of this identity is still in the slot (no cancel took it).
  bool holds(const QueryIdentity& identity) const;

  struct Cancel {
    bool reached = false;                 // the statement was withdrawn or its target taken
    std::shared_ptr<CancelTarget> target;  // to fire, outside the lock; null when withdrawn
  };
  // UI side: withdraws the statement if it is still queued, or takes its target out if it is the
  // work under way. Reaches nothing when the statement has finished, was reached already, or is
  // another one, so a caller never hits a newer statement than the one it means.
  Cancel cancel(const QueryIdentity& identity);
  // Shutdown: refuses further starts and hands out whatever target is still held.
  std::shared_ptr<CancelTarget> close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<QueryIdentity> queued_;
  std::vector<QueryIdentity> withdrawn_;
  std::shared_ptr<CancelTarget> target_;
  std::optional<QueryIdentity> identity_;
  bool closed_ = false;
};

}  // namespace db_client
