#include "session/session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engines/connect.h"
#include "session/statement_guard.h"
#include "session/summary.h"

namespace db_client {

Session::Session(Connector connector) : worker_(std::move(connector)) {}

const ConnectionProfile* Session::active_connection() const {
  return active_ < connections_.size() ? &connections_[active_] : nullptr;
}

bool Session::is_active(const Uuid& connection_id) const {
  const ConnectionProfile* active = active_connection();
  return active != nullptr && active->id == connection_id;
}

void Session::install_catalog(Catalog catalog) {
  catalog_ = std::move(catalog);
  selected_table_.reset();
  if (catalog_.schemas.empty()) return;
  const CatalogSchema& first = catalog_.schemas.front();
  for (const auto& table : first.tables) {
    if (!table.is_view) {
      selected_table_ = TableRef{first.name, table.name};
      return;
    }
  }
}

const TableStructure* Session::selected_structure() const {
  if (!selected_table_) return nullptr;
  for (const auto& schema : catalog_.schemas) {
    if (schema.name != selected_table_->schema) continue;
    for (const auto& table : schema.tables)
      if (table.name == selected_table_->table) return &table;
    return nullptr;
  }
  return nullptr;
}

void Session::connect_active() { send_connect(std::nullopt); }

void Session::connect_active_with_password(std::string password) { send_connect(std::move(password)); }

void Session::send_connect(std::optional<std::string> trial_password) {
  trial_password_.reset();
  connect_outcome_.reset();
  const ConnectionProfile* active = active_connection();
  if (active == nullptr) {
    live_ = false;
    security_.clear();
    install_catalog({});
    return;
  }
  auto profile = std::make_unique<ConnectionProfile>(*active);
  profile->password.clear();
  profile->create_file = create_requests_.contains(profile->id);
  if (trial_password) {
    profile->password = *trial_password;
    trial_password_.emplace(TrialPassword{*active, SecretText(*trial_password)});
    trial_password_->record.password.clear();
    wipe_string(*trial_password);
  } else if (const SecretText* known = passwords_.find(*active)) {
    profile->password = known->view();
  }
  live_ = false;
  security_.clear();
  in_transaction_ = false;
  running_.reset();
  cancel_requested_.reset();
  catalog_expected_.reset();
  query_result_.reset();
  result_sets_.clear();
  shown_set_ = 0;
  ++result_view_;
  table_rows_.reset();
  install_catalog({});
  status_ = SessionStatus::progress("Connecting to " + profile->name + "…");
  last_connect_with_password_ = !profile->password.empty();
  ++connects_sent_;
  worker_.send(worker_request::Connect{std::move(profile)});
}

void Session::run_sql(std::string sql) {
  const ConnectionProfile* active = active_connection();
  if (active == nullptr) {
    status_ = SessionStatus::error(std::string(kNoLiveConnection));
    return;
  }
  status_ = SessionStatus::progress("Running…");
  if (running_) {
    status_ = SessionStatus::error("A query is already running");
    return;
  }
  if (query_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    status_ = SessionStatus::error("Query identity space exhausted; restart Database Client");
    return;
  }
  ++query_counter_;
  QueryIdentity identity{active->id, query_counter_};
  running_ = identity;
  last_sql_ = sql;
  // What the guard lets run unasked changes nothing, so its rows past the limit need not be read.
  const RowsPastLimit past_limit =
      guard_statement(sql, sql_dialect(active->engine)) == GuardVerdict::Runs ? RowsPastLimit::Stop
                                                                               : RowsPastLimit::Drain;
  worker_.send(worker_request::RunQuery{std::move(sql), identity, past_limit});
}

void Session::select_table(std::string schema, std::string table) {
  selected_table_ = TableRef{std::move(schema), std::move(table)};
  page_offset_ = 0;
  browse_selected();
}

void Session::browse_selected() {
  const ConnectionProfile* active = active_connection();
  if (!selected_table_ || active == nullptr) return;
  worker_.send(worker_request::BrowseTable{selected_table_->schema, selected_table_->table, active->id, kPageSize,
                                           page_offset_});
}

bool Session::cancel_running() {
  if (!running_) return false;
  if (!worker_.cancel(*running_)) return false;
  cancel_requested_ = running_;
  cancel_requested_at_ = std::chrono::steady_clock::now();
  status_ = SessionStatus::progress("Cancelling query…");
  return true;
}

void Session::apply(WorkerReply reply) {
  std::visit([this](auto& r) { apply_reply(r); }, reply);
}

bool Session::poll_worker() {
  // Given up at once, not when the worker has wound the severed connection down: the statement's
  // late reply is dropped like any cancelled one's.
  if (cancel_requested_ && running_ == cancel_requested_ &&
      std::chrono::steady_clock::now() - cancel_requested_at_ >= kCancelPatience && worker_.sever_cancelled()) {
    const Uuid connection_id = running_->connection_id;
    running_.reset();
    if (is_active(connection_id)) {
      forget_live_state();
      connections_[active_].connected = false;
      status_ = SessionStatus::error(std::string(kCancelNotAnswered));
    }
  }
  auto replies = worker_.poll();
  for (auto& reply : replies) apply(std::move(reply));
  return !replies.empty();
}

bool Session::wait_worker() {
  auto replies = worker_.wait_all();
  for (auto& reply : replies) apply(std::move(reply));
  return !replies.empty();
}

bool Session::answer_connect() {
  // A reply nobody asked for (a test applying one) must not put the count ahead of the sends.
  connects_answered_ = std::min(connects_answered_ + 1, connects_sent_);
  return connects_answered_ == connects_sent_;
}

void Session::apply_reply(worker_reply::Connected& reply) {
  bool latest = answer_connect();
  if (!is_active(reply.connection_id)) return;
  if (latest) {
    // Kept for the server it was sent to, even if the record has changed since.
    if (trial_password_ && trial_password_->record.id == reply.connection_id)
      passwords_.remember(trial_password_->record, std::string(trial_password_->password.view()));
    trial_password_.reset();
    connect_outcome_ = ConnectOutcome{reply.connection_id, true, {}, false, last_connect_with_password_};
  }
  live_ = true;
  security_ = std::move(reply.security);
  create_requests_.erase(reply.connection_id);  // the file exists now
  install_catalog(std::move(reply.catalog));
  ConnectionProfile& record = connections_[active_];
  record.connected = true;
  if (reply.catalog_error) {
    // The connection is usable; an empty tree alone would read as an empty database.
    status_ = SessionStatus::error("Connected, but the catalogue could not be read: " + *reply.catalog_error);
  } else {
    // A server connection says how it travels: "Connected to Reporting · TLS 1.3" or "… · not encrypted".
    std::string text = "Connected to " + reply.name;
    if (!security_.empty()) text += " · " + security_;
    status_ = record.is_sample ? SessionStatus::none() : SessionStatus::success(std::move(text));
  }
}

void Session::apply_reply(worker_reply::ConnectFailed& reply) {
  bool latest = answer_connect();
  if (!is_active(reply.connection_id)) return;
  live_ = false;
  security_.clear();
  install_catalog({});
  connections_[active_].connected = false;
  if (latest) {
    trial_password_.reset();
    connect_outcome_ = ConnectOutcome{reply.connection_id, false, reply.error,
                                      reply.error.kind() == ErrorKind::Authentication, last_connect_with_password_};
  }
  status_ = SessionStatus::error(std::move(reply.error));
}

void Session::apply_reply(worker_reply::QueryFinished& reply) {
  const QueryIdentity& identity = reply.identity;
  catalog_expected_.reset();
  // A cancelled statement may still have changed the transaction; a stale reply speaks for a
  // connection that is no longer live.
  if (reply.in_transaction && (cancel_requested_ == identity || running_ == identity) &&
      is_active(identity.connection_id))
    in_transaction_ = *reply.in_transaction;
  if (cancel_requested_ == identity) {
    cancel_requested_.reset();
    if (running_ == identity) {
      running_.reset();
      if (is_active(identity.connection_id)) status_ = SessionStatus::none();
    }
    return;
  }
  // Only the statement still awaited may change what is shown: an older one (left behind by a
  // reconnect) would otherwise be recorded with the text of the statement sent after it.
  if (running_ != identity) return;
  running_.reset();
  if (!is_active(identity.connection_id)) return;
  if (!reply.outcome) {
    status_ = SessionStatus::error(std::move(reply.outcome.error()));
    return;
  }
  std::string summary = result_summary(*reply.outcome);
  // A statement that ran but failed in effect (a COMMIT that rolled back) is recorded as it ran,
  // and told as the failure it is.
  status_ = reply.outcome->failure_notice ? SessionStatus::error(summary) : SessionStatus::success(summary);
  result_sets_.assign(1, QueryResult{});
  for (QueryResult& further : reply.outcome->further) result_sets_.push_back(std::move(further));
  reply.outcome->further.clear();
  shown_set_ = 0;
  query_result_ = std::move(*reply.outcome);
  ++result_view_;
  record_result(std::move(summary), identity.connection_id);
  if (reply.catalog) catalog_ = std::move(*reply.catalog);
  if (reply.catalog_follows) catalog_expected_ = identity;
}

void Session::apply_reply(worker_reply::CatalogLoaded& reply) {
  if (catalog_expected_ != reply.identity) return;
  catalog_expected_.reset();
  // A reload that failed keeps the catalogue shown; the statement's own status stays.
  if (!is_active(reply.identity.connection_id) || !reply.catalog) return;
  catalog_ = std::move(*reply.catalog);  // the selection stays, unlike with install_catalog
}

void Session::apply_reply(worker_reply::TableRows& reply) {
  if (!is_active(reply.connection_id)) return;
  if (!selected_table_ || selected_table_->schema != reply.schema || selected_table_->table != reply.table) return;
  if (reply.offset != page_offset_) return;
  if (!reply.outcome) {
    status_ = SessionStatus::error(std::move(reply.outcome.error()));
    return;
  }
  table_rows_ = std::move(*reply.outcome);
  ++data_generation_;
}

bool Session::show_result_set(std::size_t index) {
  if (!query_result_ || index >= result_sets_.size()) return false;
  if (index == shown_set_) return true;
  result_sets_[shown_set_] = std::exchange(*query_result_, std::move(result_sets_[index]));
  result_sets_[index] = QueryResult{};
  shown_set_ = index;
  ++result_view_;
  // The status row speaks of the set on show.
  if (status_.kind == SessionStatus::Kind::Success)
    status_ = SessionStatus::success(
        fmt::format("{} · result {} of {}", result_summary(*query_result_), index + 1, result_sets_.size()));
  return true;
}

void Session::record_result(std::string summary, const Uuid& connection_id) {
  ++result_generation_;
  history_.record(HistoryEntry{std::exchange(last_sql_, std::string()), std::move(summary), connection_id,
                               result_generation_});
}

void Session::forget_live_state() {
  live_ = false;
  security_.clear();
  in_transaction_ = false;
  query_result_.reset();
  result_sets_.clear();
  shown_set_ = 0;
  ++result_view_;
  table_rows_.reset();
  install_catalog({});
}

void Session::sync_connections(std::vector<ConnectionProfile> records) {
  // Passwords stay in `passwords_` and are joined to a copy only when connecting. The connected
  // marker is this device's knowledge, so it survives the records being read again.
  for (auto& record : records) {
    record.password.clear();
    record.connected = false;
    record.create_file = false;
    for (const auto& known : connections_) {
      if (known.id == record.id) {
        record.connected = known.connected;
        break;
      }
    }
  }
  // A record edited to name another server (here or on a peer) no longer leads to the password
  // typed for the old one: it is wiped, and the next connect asks again.
  passwords_.retain_only(records);
  std::optional<Uuid> active_id;
  if (const ConnectionProfile* active = active_connection()) active_id = active->id;
  connections_ = std::move(records);
  if (active_id) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].id == *active_id) {
        active_ = i;
        return;
      }
    }
  }
  active_ = 0;
  forget_live_state();
}

void Session::remember_password(const ConnectionProfile& record, std::string password) {
  passwords_.remember(record, std::move(password));
}

bool Session::remember_password(const Uuid& connection_id, std::string password) {
  for (const auto& record : connections_) {
    if (record.id == connection_id) {
      passwords_.remember(record, std::move(password));
      return true;
    }
  }
  wipe_string(password);
  return false;
}

bool Session::has_password(const Uuid& connection_id) const {
  for (const auto& record : connections_)
    if (record.id == connection_id) return passwords_.has(record);
  return false;
}

std::string Session::password_prompt() const {
  const ConnectionProfile* active = active_connection();
  return active == nullptr ? std::string() : password_prompt_text(*active);
}

void Session::add_local_connection(ConnectionProfile profile) {
  std::string password = std::exchange(profile.password, std::string());
  remember_password(profile, std::move(password));
  if (std::exchange(profile.create_file, false)) create_file_on_connect(profile.id);
  connections_.push_back(std::move(profile));
  active_ = connections_.size() - 1;
  connect_active();
  wait_worker();
}

void Session::remove_local_connection(std::size_t index) {
  if (index >= connections_.size()) return;
  std::optional<Uuid> active_id;
  if (const ConnectionProfile* active = active_connection()) active_id = active->id;
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  passwords_.retain_only(connections_);
  // The active record keeps being the active one when another goes. When it goes itself, what
  // was live belonged to it: a record that merely moved into its place must not inherit the
  // open connection, or its statements would run on the removed database.
  for (std::size_t i = 0; active_id && i < connections_.size(); ++i) {
    if (connections_[i].id == *active_id) {
      active_ = i;
      return;
    }
  }
  if (active_ >= connections_.size()) active_ = connections_.empty() ? 0 : connections_.size() - 1;
  if (active_id) forget_live_state();
}

}  // namespace db_client
