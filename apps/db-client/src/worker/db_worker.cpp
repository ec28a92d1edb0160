#include "worker/db_worker.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "engines/connect.h"
#include "vesk_base/fatal.h"

namespace db_client {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A catalogue that could not be read fails as such, unless the cause was a cancel or the
// connection itself.
Expected<Catalog> as_catalogue_failure(Expected<Catalog> catalog) {
  if (!catalog && catalog.error().kind() != ErrorKind::Cancelled && catalog.error().kind() != ErrorKind::Connection)
    return std::unexpected(EngineError(std::string(catalog.error()), ErrorKind::Catalogue));
  return catalog;
}

// Everything the worker thread owns. `current` is the one live connection, and
// `current_id` the identifier of the profile it was opened for.
class WorkerLoop {
 public:
  WorkerLoop(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies, std::shared_ptr<CancelSlot> slot,
             Connector connector)
      : requests_(std::move(requests)),
        replies_(std::move(replies)),
        slot_(std::move(slot)),
        connector_(std::move(connector)) {}

  void run() {
    while (auto request = requests_.receive()) {
      // Once the handle is shutting down, whatever is still queued is skipped.
      if (slot_->closed()) break;
      std::optional<WorkerReply> reply = std::visit(
          Overloaded{
              [&](worker_request::Connect& r) -> std::optional<WorkerReply> { return on_connect(*r.profile); },
              [&](worker_request::RunQuery& r) -> std::optional<WorkerReply> { return on_run(r); },
              [&](worker_request::BrowseTable& r) -> std::optional<WorkerReply> { return on_browse(r); },
              [&](worker_request::Shutdown&) -> std::optional<WorkerReply> { return std::nullopt; },
          },
          *request);
      if (!reply) break;
      if (!replies_.send(std::move(*reply))) break;
    }
    reader_.reset();
    current_.reset();
    // Requests first: once the UI sees the replies end, nothing it sends may be taken as queued.
    requests_ = Receiver<WorkerRequest>();
    replies_ = Sender<WorkerReply>();
  }

 private:
  std::optional<WorkerReply> on_connect(ConnectionProfile& profile) {
    std::string name = profile.name;
    Uuid id = profile.id;
    auto opened = connector_ ? connector_(profile, profile.password) : connect(profile, profile.password);
    profile.password.assign(profile.password.size(), '\0');
    if (!opened) {
      current_.reset();
      return worker_reply::ConnectFailed{std::move(name), std::move(opened.error()), id};
    }
    // The catalogue is the worker's own work: only closing the worker cancels it.
    const QueryIdentity work{id, 0};
    if (slot_->start((*opened)->cancel_target(), work) == CancelSlot::Start::Closed) return std::nullopt;
    auto catalog = load_catalog(**opened);
    slot_->clear(work);
    (*opened)->retire_cancel_target();
    reader_.reset();
    current_ = std::move(*opened);  // the old connection closes here
    current_id_ = id;
    catalogue_stale_ = false;
    std::string security = current_->transport_security();
    if (!catalog)
      return worker_reply::Connected{std::move(name), Catalog{}, id, std::move(catalog.error()), std::move(security)};
    return worker_reply::Connected{std::move(name), std::move(*catalog), id, std::nullopt, std::move(security)};
  }

  // A statement is run only on the connection it was typed for: after the session has moved
  // to another record without connecting it, the worker still holds the old one.
  bool serves(const Uuid& connection_id) const { return current_ && current_id_ == connection_id; }

  // The statement's ticket stays open over the catalogue reload that follows it, so that the
  // statement's cancel stops the reload too; its reply is sent before the reload starts.
  std::optional<WorkerReply> on_run(const worker_request::RunQuery& request) {
    const QueryIdentity& identity = request.identity;
    const bool serving = serves(identity.connection_id);
    switch (slot_->start(serving ? current_->cancel_target() : nullptr, identity)) {
      case CancelSlot::Start::Closed: return std::nullopt;
      case CancelSlot::Start::Withdrawn:
        if (serving) current_->retire_cancel_target();
        return worker_reply::QueryFinished{std::unexpected(EngineError(kWithdrawnBeforeRun, ErrorKind::Cancelled)),
                                           std::nullopt, identity};
      case CancelSlot::Start::Run: break;
    }
    if (!serving) {
      slot_->clear(identity);
      return worker_reply::QueryFinished{std::unexpected(EngineError(kNoLiveConnection, ErrorKind::Connection)),
                                         std::nullopt, identity};
    }

    auto outcome = run_statement(*current_, request.sql, request.past_limit);
    const bool in_transaction = current_->in_transaction();
    // The second connection serves only while a transaction is open: it is not kept idle.
    if (!in_transaction) reader_.reset();
    const bool changed_schema = outcome && !outcome->has_result_set;
    bool reload = outcome && (changed_schema || catalogue_stale_);
    if (!slot_->holds(identity)) {
      // Cancelled: the session drops this outcome, and the catalogue is read after a later one.
      catalogue_stale_ = catalogue_stale_ || changed_schema;
      reload = false;
    } else if (reload && current_->in_transaction()) {
      // Reading the catalogue inside the user's transaction would take its snapshot, hold locks
      // until it ends and, on PostgreSQL, abort it on any error: it waits for the transaction's end.
      catalogue_stale_ = true;
      reload = false;
    }
    if (!reload) {
      slot_->clear(identity);
      current_->retire_cancel_target();
      return worker_reply::QueryFinished{std::move(outcome), std::nullopt, identity, false, in_transaction};
    }

    if (!replies_.send(worker_reply::QueryFinished{std::move(outcome), std::nullopt, identity, true, in_transaction})) {
      slot_->clear(identity);
      current_->retire_cancel_target();
      return std::nullopt;
    }
    auto catalog = as_catalogue_failure(load_catalog(*current_));
    // Once cancelled, the session drops this catalogue with the outcome: it is read again after the
    // next statement.
    catalogue_stale_ = !slot_->clear(identity);
    current_->retire_cancel_target();
    return worker_reply::CatalogLoaded{std::move(catalog), identity};
  }

  // The connection for reads the user did not type: their own, unless their transaction is open
  // and the engine has a second connection for such reads, opened at the first need.
  Expected<EngineConnection*> reading_connection() {
    if (!current_->in_transaction()) return current_.get();
    if (!reader_) {
      auto opened = current_->open_second();
      if (!opened) {
        return std::unexpected(EngineError(
            "A transaction is open and a second connection to read from could not be opened: " + opened.error(),
            opened.error().kind()));
      }
      if (!*opened) return current_.get();
      reader_ = std::move(*opened);
    }
    return reader_.get();
  }

  std::optional<WorkerReply> on_browse(const worker_request::BrowseTable& request) {
    Expected<QueryResult> outcome = std::unexpected(EngineError(kNoLiveConnection, ErrorKind::Connection));
    if (serves(request.connection_id)) {
      auto reading = reading_connection();
      if (!reading) {
        outcome = std::unexpected(std::move(reading.error()));
      } else {
        EngineConnection& connection = **reading;
        const QueryIdentity work{request.connection_id, 0};
        if (slot_->start(connection.cancel_target(), work) == CancelSlot::Start::Closed) return std::nullopt;
        outcome = browse_table(connection, request.schema, request.table, request.limit, request.offset);
        slot_->clear(work);
        connection.retire_cancel_target();
      }
    }
    return worker_reply::TableRows{std::move(outcome), request.schema, request.table, request.connection_id,
                                   request.offset};
  }

  Receiver<WorkerRequest> requests_;
  Sender<WorkerReply> replies_;
  std::shared_ptr<CancelSlot> slot_;
  Connector connector_;
  std::unique_ptr<EngineConnection> current_;
  // A second connection to current_'s database while the user's transaction is open there.
  std::unique_ptr<EngineConnection> reader_;
  Uuid current_id_;
  // A reload was due but postponed (a transaction was open) or stopped by a cancel.
  bool catalogue_stale_ = false;
};

}  // namespace

bool ends_request(const WorkerReply& reply) {
  const auto* finished = std::get_if<worker_reply::QueryFinished>(&reply);
  return finished == nullptr || !finished->catalog_follows;
}

DbWorker::DbWorker(Connector connector) : cancel_slot_(std::make_shared<CancelSlot>()) {
  auto [request_tx, request_rx] = make_channel<WorkerRequest>();
  auto [reply_tx, reply_rx] = make_channel<WorkerReply>();
  requests_ = std::move(request_tx);
  replies_ = std::move(reply_rx);
  auto loop = std::make_unique<WorkerLoop>(std::move(request_rx), std::move(reply_tx), cancel_slot_,
                                           std::move(connector));
  try {
    thread_ = std::thread([loop = std::move(loop), ended = ended_]() mutable {
      pthread_setname_np(pthread_self(), "db-worker");
      loop->run();
      loop.reset();
      std::lock_guard lock(ended->mutex);
      ended->ended = true;
      ended->changed.notify_all();
    });
  } catch (const std::system_error& error) {
    vesk_base::fatal("spawn db worker thread", error.what());
  }
}

DbWorker::~DbWorker() {
  // A statement still executing would hold up the join until it ends on its own; closing the
  // slot both stops the worker from starting anything else and hands us its target to fire.
  auto target = cancel_slot_->close();
  if (target) target->fire();
  requests_.send(worker_request::Shutdown{});
  if (!thread_.joinable()) return;
  auto ended = [&](std::chrono::milliseconds wait) {
    std::unique_lock lock(ended_->mutex);
    return ended_->changed.wait_for(lock, wait, [&] { return ended_->ended; });
  };
  if (!ended(kShutdownWait / 2)) {
    if (target) target->sever();
    if (cancelled_) cancelled_->sever();
    if (!ended(kShutdownWait / 2)) {
      thread_.detach();
      return;
    }
  }
  thread_.join();
}

bool DbWorker::sever_cancelled() {
  if (!cancelled_) return false;
  cancelled_->sever();
  return true;
}

void DbWorker::send(WorkerRequest request) {
  // Known to the slot before the worker can see it, so that a cancel finds it queued.
  std::optional<QueryIdentity> statement;
  if (const auto* run = std::get_if<worker_request::RunQuery>(&request)) {
    statement = run->identity;
    cancel_slot_->queue(*statement);
  }
  ++pending_;
  if (!requests_.send(std::move(request))) {
    if (pending_ > 0) --pending_;
    if (statement) cancel_slot_->unqueue(*statement);
  }
}

std::vector<WorkerReply> DbWorker::poll() {
  std::vector<WorkerReply> received;
  while (auto reply = replies_.try_receive()) {
    if (ends_request(*reply) && pending_ > 0) --pending_;
    received.push_back(std::move(*reply));
  }
  return received;
}

std::vector<WorkerReply> DbWorker::wait_all() {
  std::vector<WorkerReply> received;
  while (pending_ > 0) {
    auto reply = replies_.receive();
    if (!reply) {
      pending_ = 0;
      break;
    }
    if (ends_request(*reply)) --pending_;
    received.push_back(std::move(*reply));
  }
  return received;
}

bool DbWorker::wait_for_reply(std::chrono::milliseconds timeout) { return replies_.wait_ready(timeout); }

bool DbWorker::cancel(const QueryIdentity& identity) {
  auto reached = cancel_slot_->cancel(identity);
  if (reached.target) {
    reached.target->fire();
    cancelled_ = std::move(reached.target);
  }
  return reached.reached;
}

}  // namespace db_client
