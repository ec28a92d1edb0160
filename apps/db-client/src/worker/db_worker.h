// The database worker: one "db-worker" thread per session that owns the live EngineConnection and
// serves requests strictly in the order they were sent. DbWorker is the UI-side handle, owned by
// the Session and used on the UI thread only; the thread and the handle share nothing but the two
// channels and the cancel slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "worker/cancel_slot.h"
#include "worker/channel.h"

namespace db_client {

namespace worker_request {
// The profile carries the password from the session's store; it is the only place a password
// travels outside the Session.
struct Connect {
  std::unique_ptr<ConnectionProfile> profile;
};
struct RunQuery {
  std::string sql;
  QueryIdentity identity;
  // Stop only for a statement known to change nothing (the session decides from the text).
  RowsPastLimit past_limit = RowsPastLimit::Drain;
};
struct BrowseTable {
  std::string schema;
  std::string table;
  Uuid connection_id;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
struct Shutdown {};
}  // namespace worker_request

using WorkerRequest = std::variant<worker_request::Connect, worker_request::RunQuery, worker_request::BrowseTable,
                                   worker_request::Shutdown>;

// Every reply names what it answers, so the session can drop the ones it no longer shows.
namespace worker_reply {
struct Connected {
  std::string name;
  Catalog catalog;  // empty when it could not be read
  Uuid connection_id;
  std::optional<std::string> catalog_error;  // why the catalogue could not be read
  std::string security;  // the connection's transport_security(): "TLS 1.3", "not encrypted" or empty
};
struct ConnectFailed {
  std::string name;
  EngineError error;  // its kind says whether another password may cure it
  Uuid connection_id;
};
struct QueryFinished {
  Expected<QueryResult> outcome;
  std::optional<Catalog> catalog;  // a refreshed catalogue delivered with the outcome
  QueryIdentity identity;
  // The worker reloads the catalogue after this statement and sends it as a CatalogLoaded for the
  // same identity; the outcome is not held back for it.
  bool catalog_follows = false;
  // Whether a transaction is open on the connection after the statement, as the engine knows it;
  // absent when the statement never reached the connection.
  std::optional<bool> in_transaction;
};
// The catalogue read again after a statement: one without result columns, or the first one after
// a reload was postponed (a transaction was open) or stopped by a cancel.
struct CatalogLoaded {
  Expected<Catalog> catalog;
  QueryIdentity identity;  // the statement it followed
};
struct TableRows {
  Expected<QueryResult> outcome;
  std::string schema;
  std::string table;
  Uuid connection_id;
  std::uint64_t offset = 0;
};
}  // namespace worker_reply

using WorkerReply = std::variant<worker_reply::Connected, worker_reply::ConnectFailed, worker_reply::QueryFinished,
                                 worker_reply::TableRows, worker_reply::CatalogLoaded>;

// False for the one reply that announces another for the same request (an outcome whose
// catalogue follows): the request stays outstanding until the last reply arrives.
bool ends_request(const WorkerReply& reply);

inline constexpr std::string_view kNoLiveConnection = "No live connection";
// The outcome of a statement withdrawn by a cancel before the worker started it.
inline constexpr std::string_view kWithdrawnBeforeRun = "Cancelled before it ran";

// How the worker opens connections; the engines' `connect` unless a test supplies another.
using Connector = std::function<Expected<std::unique_ptr<EngineConnection>>(const ConnectionProfile& profile,
                                                                            const std::string& password)>;

class DbWorker {
 public:
  // Starts the "db-worker" thread; ends the program if it cannot be started.
  explicit DbWorker(Connector connector = {});
  // Shuts the worker down: requests still queued are skipped, the work under way (a statement, a
  // catalogue, a table page) is cancelled through its target, then the thread is joined. A
  // server that does not answer never holds this up for more than kShutdownWait: after half of
  // it the connection under the work is severed, and a thread still blocked after all of it is
  // left to end on its own (it owns everything it touches).
  ~DbWorker();
  static constexpr std::chrono::milliseconds kShutdownWait{2000};
  DbWorker(const DbWorker&) = delete;
  DbWorker& operator=(const DbWorker&) = delete;

  // Dropped silently when the worker has gone.
  void send(WorkerRequest request);
  // Every reply that has arrived, in order, without blocking.
  std::vector<WorkerReply> poll();
  // Blocks until every request sent so far has been answered, or the worker has gone.
  std::vector<WorkerReply> wait_all();
  // Blocks until a reply can be polled or the time is up; true when one is waiting.
  bool wait_for_reply(std::chrono::milliseconds timeout);
  // Cancels the statement with this identity: a statement still queued is withdrawn and never
  // runs; the one the worker is executing has its target fired. False when the statement has
  // finished, was cancelled already, or is unknown, so an older identity never hits a newer one.
  bool cancel(const QueryIdentity& identity);

  // Ends the connection under the statement cancelled last, whose server did not answer the
  // cancel: its blocked call returns with a lost connection. False when nothing was cancelled.
  bool sever_cancelled();

  // Requests sent whose last reply has not been received yet.
  std::uint64_t pending() const { return pending_; }

 private:
  Sender<WorkerRequest> requests_;
  Receiver<WorkerReply> replies_;
  std::shared_ptr<CancelSlot> cancel_slot_;
  std::shared_ptr<CancelTarget> cancelled_;  // the target of the last cancel that reached work
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  std::thread thread_;
  std::uint64_t pending_ = 0;
};

}  // namespace db_client
