// The Session: this device's runtime state of the workspace (connections and the active one,
// passwords typed here, the live catalogue, the current result and table page, the local
// history, the status) and the owner of the DbWorker. It turns intentions into worker requests
// and applies the worker's replies, dropping those that no longer match what is shown. UI thread
// only; free of any UI dependency. Passwords leave it only inside a Connect request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "session/history.h"
#include "session/password_store.h"
#include "session/status.h"
#include "worker/db_worker.h"

namespace db_client {

// How the last connect of the active connection ended, for the window to react to once (the
// password prompt). The text is the server's or the client library's.
struct ConnectOutcome {
  Uuid connection_id;
  bool connected = false;
  std::string error;
  // The server refused the login itself (an authentication error): a password may cure it.
  bool authentication = false;
  // A password went with the attempt (typed for it, or remembered); a refusal without one only
  // says that the server wants one.
  bool with_password = false;
  bool operator==(const ConnectOutcome&) const = default;
};

inline constexpr std::string_view kCancelNotAnswered =
    "The server did not answer the cancel; the connection was closed";

struct TableRef {
  std::string schema;
  std::string table;
  bool operator==(const TableRef&) const = default;
};

class Session {
 public:
  static constexpr std::uint64_t kPageSize = 100;

  // Starts the worker thread. The connector is for tests; the engines' `connect` by default.
  explicit Session(Connector connector = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- intentions -------------------------------------------------------------------------
  // Opens the active connection (or, with none, clears what belonged to the previous one).
  void connect_active();
  // Opens the active connection with a password typed for this attempt. The password joins the
  // remembered ones only once the server has accepted it; a refused one is forgotten.
  void connect_active_with_password(std::string password);
  // Sends one statement for the active connection; refusals go to the status.
  void run_sql(std::string sql);
  void select_table(std::string schema, std::string table);
  // Requests the current page of the selected table again.
  void browse_selected();
  // Cancels the statement in flight; false when there is none or the worker is no longer
  // executing it.
  bool cancel_running();
  // A server that has not answered a cancel within kCancelPatience is given up: poll_worker
  // severs that connection, and the statement's end says so (kCancelNotAnswered); the connection
  // is then no longer live.
  static constexpr std::chrono::milliseconds kCancelPatience{3000};

  // --- replies ----------------------------------------------------------------------------
  void apply(WorkerReply reply);
  // Both return whether any reply was applied. poll_worker also gives up a cancel the server has
  // not answered in time (see kCancelPatience).
  bool poll_worker();
  bool wait_worker();
  // Blocks until a reply is ready to be polled or the time is up, for callers with nothing else
  // to do meanwhile. Applies nothing.
  bool wait_for_reply(std::chrono::milliseconds timeout) { return worker_.wait_for_reply(timeout); }

  // --- connection list --------------------------------------------------------------------
  // Replaces the list with the shared document's records (outside demo mode).
  void sync_connections(std::vector<ConnectionProfile> records);
  // A non-empty password is kept for the server the record names now (engine, host, port, user,
  // database); an empty one forgets it. The argument is wiped.
  void remember_password(const ConnectionProfile& record, std::string password);
  // The same for the listed record with this id; false (and the argument wiped) when none is.
  bool remember_password(const Uuid& connection_id, std::string password);
  // The person chose "Create a new database file" for this SQLite record on this device: its
  // connects create the file until one has succeeded. Never stored; a record that arrives from
  // the document (another device's) opens only an existing file.
  void create_file_on_connect(const Uuid& connection_id) { create_requests_.insert(connection_id); }
  // Demo mode: appends the record, makes it active, connects and waits for the outcome. A record
  // with `create_file` set asks for its file as create_file_on_connect does.
  void add_local_connection(ConnectionProfile profile);
  // Demo mode: removes the record. Another record's removal leaves the active one active; removing
  // the active one makes the record at its index (or the last) active but not live, with results
  // and catalogue cleared. Nothing is reconnected and the worker is not told.
  void remove_local_connection(std::size_t index);
  // Makes the record at this position active; does not connect it.
  void set_active(std::size_t index) { active_ = index; }

  // --- catalogue --------------------------------------------------------------------------
  // Replaces the catalogue and selects its first table.
  void install_catalog(Catalog catalog);
  // The structure of the selected table in the catalogue, or null.
  const TableStructure* selected_structure() const;

  // --- state ------------------------------------------------------------------------------
  // Records never carry a password; see `has_password`.
  const std::vector<ConnectionProfile>& connections() const { return connections_; }
  std::size_t active_index() const { return active_; }
  const ConnectionProfile* active_connection() const;
  // Whether a password is remembered for the server the listed record names now.
  bool has_password(const Uuid& connection_id) const;
  // What the password prompt for the active record asks ("Password for alice@db.example.com:5432"),
  // naming the server the typed password will go to; empty with no active record.
  std::string password_prompt() const;
  bool live() const { return live_; }
  // How the live connection travels, for its status text and accessible description: "TLS 1.3",
  // "not encrypted", or empty (a local file, or nothing live).
  const std::string& transport_security() const { return security_; }
  const Catalog& catalog() const { return catalog_; }
  // The last statement's result set on show; a statement may give several (a procedure's), of
  // which one is shown at a time, the first until another is chosen.
  const std::optional<QueryResult>& query_result() const { return query_result_; }
  std::size_t result_set_count() const { return query_result_ ? result_sets_.size() : 0; }
  std::size_t shown_result_set() const { return shown_set_; }
  // Shows result set `index` (from 0) of the last statement; false when there is no such set.
  bool show_result_set(std::size_t index);
  const std::optional<QueryResult>& table_rows() const { return table_rows_; }
  const QueryHistory& history() const { return history_; }
  const std::string& last_sql() const { return last_sql_; }
  const std::optional<TableRef>& selected_table() const { return selected_table_; }
  const std::optional<QueryIdentity>& running() const { return running_; }
  // A transaction is open on the live connection, as its engine reported after the last statement.
  bool in_transaction() const { return in_transaction_; }
  const std::optional<QueryIdentity>& cancel_requested() const { return cancel_requested_; }
  std::uint64_t page_offset() const { return page_offset_; }
  std::uint64_t page_size() const { return kPageSize; }
  std::uint64_t result_generation() const { return result_generation_; }
  // Changes whenever query_result() shows other rows: a new result or another of its sets.
  std::uint64_t result_view() const { return result_view_; }
  std::uint64_t data_generation() const { return data_generation_; }
  std::uint64_t query_counter() const { return query_counter_; }
  // Requests sent to the worker and not answered yet; while not 0 the window keeps drawing frames.
  std::uint64_t pending_requests() const { return worker_.pending(); }

  // The outcome of the last connect of the active connection, once.
  std::optional<ConnectOutcome> take_connect_outcome() { return std::exchange(connect_outcome_, std::nullopt); }

  const SessionStatus& status() const { return status_; }
  void set_status(SessionStatus status) { status_ = std::move(status); }

  // Tests only: brings the end of the query number space within reach.
  void set_query_counter_for_testing(std::uint64_t value) { query_counter_ = value; }

 private:
  bool is_active(const Uuid& connection_id) const;
  void record_result(std::string summary, const Uuid& connection_id);
  void forget_live_state();
  void send_connect(std::optional<std::string> trial_password);
  // Counts a connect reply; true when it answers the last connect sent.
  bool answer_connect();

  void apply_reply(worker_reply::Connected& reply);
  void apply_reply(worker_reply::ConnectFailed& reply);
  void apply_reply(worker_reply::QueryFinished& reply);
  void apply_reply(worker_reply::TableRows& reply);
  void apply_reply(worker_reply::CatalogLoaded& reply);

  std::optional<QueryIdentity> running_;
  std::optional<QueryIdentity> cancel_requested_;
  std::chrono::steady_clock::time_point cancel_requested_at_;
  // The statement whose applied outcome announced a catalogue to follow; only that catalogue is
  // installed (a cancelled statement's never is).
  std::optional<QueryIdentity> catalog_expected_;
  std::optional<QueryResult> query_result_;
  // Every result set of the last statement, in order; the one on show lives in query_result_
  // and its slot here is empty meanwhile.
  std::vector<QueryResult> result_sets_;
  std::size_t shown_set_ = 0;
  std::optional<QueryResult> table_rows_;
  SessionStatus status_;
  std::vector<ConnectionProfile> connections_;
  Catalog catalog_;
  QueryHistory history_;
  std::string last_sql_;
  std::optional<TableRef> selected_table_;
  PasswordStore passwords_;
  std::set<Uuid> create_requests_;
  // A password on trial until the server answers: the record as it was sent (the server the
  // password went to) and the text.
  struct TrialPassword {
    ConnectionProfile record;
    SecretText password;
  };
  std::optional<TrialPassword> trial_password_;
  // Connect requests sent and answered: only the answer to the last one sent speaks for the
  // trial password and the outcome (the worker answers in order).
  std::uint64_t connects_sent_ = 0;
  std::uint64_t connects_answered_ = 0;
  bool last_connect_with_password_ = false;
  std::optional<ConnectOutcome> connect_outcome_;
  std::size_t active_ = 0;
  std::uint64_t page_offset_ = 0;
  std::uint64_t result_generation_ = 0;
  std::uint64_t result_view_ = 0;
  std::uint64_t data_generation_ = 0;
  std::uint64_t query_counter_ = 0;
  bool live_ = false;
  std::string security_;
  bool in_transaction_ = false;
  // Last member: destroyed first, so the worker thread has ended before the state it answers goes.
  DbWorker worker_;
};

}  // namespace db_client
