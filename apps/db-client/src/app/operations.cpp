// DbClientApp's operation entry points: the executor, the Run path, saving and removing
// connections, and the action platform's typed-action entry and invocation poll.
#include "app/operations.h"

#include <algorithm>
#include <utility>

#include "actions/apply.h"
#include "actions/encoding.h"
#include "actions/registration.h"
#include "app/db_client_app.h"
#include "doc/workspace_doc.h"
#include "vesk_ui/app.h"
#include "vesk_ui/persist.h"

namespace db_client {

namespace op = db_operation;
using vesk_ui::InvocationPoll;
using vesk_ui::TypedActionAnswer;
namespace poll_answer = vesk_ui::poll_answer;
namespace typed_answer = vesk_ui::typed_answer;

// The check is per variant alternative, so any operation kind not named here gets 0.
std::uint8_t completion_flag(const DbClientOperation& operation) {
  return std::holds_alternative<op::Connect>(operation) || std::holds_alternative<op::BrowseTable>(operation) ? 1 : 0;
}

namespace {

// Merges the per-kind lambdas passed to std::visit into one callable with one operator() per
// operation kind; it is built by aggregate initialisation with C++20 deduction, with no deduction
// guide.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Every alternative must have a string member connection_id, or the generic lambda fails to
// compile. The reference points into `operation` and lives as long as it.
const std::string& connection_text(const DbClientOperation& operation) {
  return std::visit([](const auto& o) -> const std::string& { return o.connection_id; }, operation);
}

// Linear search by exact name; the first match wins, and nullptr means the schema is absent.
const CatalogSchema* find_schema(const Catalog& catalog, std::string_view name) {
  auto it = std::find_if(catalog.schemas.begin(), catalog.schemas.end(),
                         [&](const CatalogSchema& s) { return s.name == name; });
  return it == catalog.schemas.end() ? nullptr : &*it;
}

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

// Repaints only on success; on failure the caller reports the text, as status in run_editor_text
// or as Failed in perform_typed_action.
std::expected<void, std::string> DbClientApp::execute(const DbClientOperation& operation) {
  auto done = execute_checked(operation);
  if (done) needs_repaint_ = true;
  return done;
}

// Every kind first needs a parseable connection id; `active` is true only when that id names the
// session's active profile.
std::expected<void, std::string> DbClientApp::execute_checked(const DbClientOperation& operation) {
  std::optional<Uuid> id = parse_record_id(connection_text(operation));
  if (!id) return fail("invalid database connection id");
  Session& s = *session_;
  const ConnectionProfile* active_profile = s.active_connection();
  const bool active = active_profile != nullptr && active_profile->id == *id;
  // Example: an operation carrying generation 7 fails once a newer run has moved the session to 8,
  // and it also fails whenever its connection is not active.
  auto is_current = [&](std::uint64_t generation) { return active && generation == s.result_generation(); };

  return std::visit(
      Overloaded{
          [&](const op::FocusCatalog& o) -> std::expected<void, std::string> {
            if (!active) return fail("the catalog connection is no longer active");
            // Without a schema, the operation only shows the sidebar.
            if (o.schema) {
              if (find_schema(s.catalog(), *o.schema) == nullptr)
                return fail("schema is no longer available in the active catalog");
              schema_tree_.expand(*o.schema);
            }
            sidebar_.set_override(SidebarOverride::Shown);
            return {};
          },
          [&](const op::ShowResult& o) -> std::expected<void, std::string> {
            if (!is_current(o.result_generation) || !s.query_result()) return fail("the query result is no longer current");
            switch_view(WorkspaceTab::Query);
            return {};
          },
          [&](const op::RunHistory& o) -> std::expected<void, std::string> {
            // The entry is looked up before the connection is checked, so a vanished entry reports
            // that first; the stored SQL is what runs.
            const HistoryEntry* entry = s.history().find(*id, o.generation);
            if (entry == nullptr) return fail("the local history entry is no longer available");
            if (!active || !s.live()) return fail("the history entry's connection is no longer open");
            s.run_sql(entry->sql);
            return {};
          },
          [&](const op::RunQuery& o) -> std::expected<void, std::string> {
            if (!active) return fail("the requested connection is no longer active");
            if (!s.live()) return fail("connect to this database before running SQL");
            s.run_sql(o.sql);
            return {};
          },
          [&](const op::Connect&) -> std::expected<void, std::string> {
            // Connect, unlike the others, does not require the connection to be active: it makes
            // the profile active by its list index and then connects.
            const auto& list = s.connections();
            auto it = std::find_if(list.begin(), list.end(), [&](const ConnectionProfile& p) { return p.id == *id; });
            if (it == list.end()) return fail("connection is no longer available");
            s.set_active(static_cast<std::size_t>(it - list.begin()));
            s.connect_active();
            return {};
          },
          [&](const op::BrowseTable& o) -> std::expected<void, std::string> {
            if (!active || !s.live()) return fail("the table's connection is no longer open");
            const CatalogSchema* schema = find_schema(s.catalog(), o.schema);
            bool found = schema != nullptr && std::any_of(schema->tables.begin(), schema->tables.end(),
                                                          [&](const TableStructure& t) { return t.name == o.table; });
            if (!found) return fail("table is no longer available in the active schema");
            s.select_table(o.schema, o.table);
            // Browsing a table shows its rows, as showing a result shows the Query view; the
            // page is already asked for, so the view changes without asking again.
            tab_ = WorkspaceTab::Data;
            // tab_ was assigned directly, so the regions are laid out again for the new tab.
            relayout_regions();
            return {};
          },
          [&](const op::ExportCsv& o) -> std::expected<void, std::string> {
            // Currency is checked before presence, and whatever export_.start returns becomes the
            // operation's result.
            if (!is_current(o.result_generation)) return fail("the query result is no longer current");
            if (!s.query_result()) return fail("there is no query result to export");
            return export_.start(*s.query_result(), s);
          },
      },
      operation);
}

// Goes through the same execute path as a typed action, using the active id as text, so refusals
// such as "not live" become session errors.
void DbClientApp::run_editor_text(std::string sql) {
  needs_repaint_ = true;
  const ConnectionProfile* active = session_->active_connection();
  if (active == nullptr) {
    session_->set_status(SessionStatus::error(std::string(kConnectBeforeRunning)));
    return;
  }
  auto done = execute(op::RunQuery{active->id.to_string(), std::move(sql)});
  if (!done) session_->set_status(SessionStatus::error(std::move(done.error())));
}

std::expected<void, std::string> DbClientApp::save_connection(ConnectionProfile profile, vesk_ui::App& app) {
  // Demo mode adds the profile locally and dispatches nothing.
  if (demo_mode_) {
    session_->add_local_connection(std::move(profile));
    needs_repaint_ = true;
    return {};
  }
  auto* host = app.document_as<vesk_ui::persist::WorkspaceDocumentHost>();
  vesk_actions::ActionRegistry* registry = app.action_registry_mut();
  if (host == nullptr || registry == nullptr) return fail("the shared workspace is not open");
  // The password is moved out and remembered in the session, so the dispatched profile carries an
  // empty password.
  session_->remember_password(profile, std::exchange(profile.password, std::string()));
  if (profile.create_file) session_->create_file_on_connect(profile.id);
  auto dispatched = dispatch_db_action(*registry, host->doc(), DbAction{add_connection_action(profile)}, transport_);
  if (!dispatched) return std::unexpected(dispatched.error().display());
  // The id is recorded only after a successful dispatch, so a failed save never triggers a
  // connect.
  connect_after_save_ = profile.id;
  needs_repaint_ = true;
  return {};
}

std::expected<void, std::string> DbClientApp::remove_connection(std::size_t index, vesk_ui::App& app) {
  // An out-of-range index does nothing and still reports success.
  if (index >= session_->connections().size()) return {};
  if (demo_mode_) {
    session_->remove_local_connection(index);
    needs_repaint_ = true;
    return {};
  }
  auto* host = app.document_as<vesk_ui::persist::WorkspaceDocumentHost>();
  vesk_actions::ActionRegistry* registry = app.action_registry_mut();
  if (host == nullptr || registry == nullptr) return fail("the shared workspace is not open");
  Uuid id = session_->connections()[index].id;
  auto dispatched = dispatch_db_action(*registry, host->doc(), DbAction{remove_connection_action(id)}, transport_);
  if (!dispatched) return std::unexpected(dispatched.error().display());
  needs_repaint_ = true;
  return {};
}

TypedActionAnswer DbClientApp::perform_typed_action(const vesk_ui::TypedAction& action, vesk_ui::App&) {
  if (action.kind != kOperationKind) return typed_answer::NotHandled{};
  // Immediate actions run and answer at once; they skip the busy check and are never tracked.
  if (action.mode == vesk_ui::InvocationMode::Immediate) {
    auto operation = decode_operation(action.payload);
    if (!operation) return typed_answer::Failed{std::move(operation.error())};
    if (auto done = execute(*operation); !done) return typed_answer::Failed{std::move(done.error())};
    return typed_answer::Completed{};
  }
  // The busy check comes before decoding, so any payload sent while busy gets kBusyMessage.
  if (invocation_ || session_->pending_requests() > 0) return typed_answer::Failed{std::string(kBusyMessage)};
  auto operation = decode_operation(action.payload);
  if (!operation) return typed_answer::Failed{std::move(operation.error())};
  // The counter snapshot shows whether execute actually sent a statement.
  const std::uint64_t numbered = session_->query_counter();
  if (auto done = execute(*operation); !done) return typed_answer::Failed{std::move(done.error())};
  invocation_ = TrackedInvocation{action.id, completion_flag(*operation), std::nullopt};
  // Only a statement this operation sent (run_sql may have refused) is the invocation's to cancel.
  if (session_->query_counter() != numbered) invocation_->statement = session_->running();
  return typed_answer::Started{};
}

InvocationPoll DbClientApp::poll_invocation(const vesk_ui::InvocationId& id, bool cancel, vesk_ui::App&) {
  // An unknown id answers NoNews; the exception is a repeated cancel of the invocation just
  // cancelled, which is told it can no longer be cancelled.
  if (!invocation_ || invocation_->id != id) {
    // The cancel was sent already; what it stopped can no longer be cancelled.
    if (cancel && cancelled_invocation_ == id)
      return poll_answer::NotCancellable{std::string(kCancelNotActiveCode), std::string(kCancelNotActiveMessage)};
    return poll_answer::NoNews{};
  }
  if (cancel) return cancel_invocation();

  // Each poll drives the worker and the export; the answer stays NoNews while requests are pending
  // or an export destination is being chosen.
  session_->poll_worker();
  export_.advance(*session_);
  needs_repaint_ = true;
  if (session_->pending_requests() > 0 || export_.choosing()) return poll_answer::NoNews{};
  std::uint8_t flag = invocation_->flag;
  // Tracking ends before the status is read, so a later poll for this id gets NoNews; an Error
  // status turns the end into Failed with its text.
  invocation_.reset();
  const SessionStatus& status = session_->status();
  if (status.kind == SessionStatus::Kind::Error)
    return poll_answer::Failed{std::string(kOperationFailedCode), status.text, flag};
  return poll_answer::Completed{flag};
}

// The invocation is dropped as soon as the cancel is sent, and its id is kept in
// cancelled_invocation_ so a second cancel is answered NotCancellable.
InvocationPoll DbClientApp::cancel_invocation() {
  // A statement started some other way (the Run button while an export's destination is being
  // chosen) is not this invocation's: cancelling it would stop what the user did not ask to stop.
  if (!invocation_->statement || session_->running() != invocation_->statement || !session_->cancel_running())
    return poll_answer::NotCancellable{std::string(kCancelNotActiveCode), std::string(kCancelNotActiveMessage)};
  cancelled_invocation_ = invocation_->id;
  invocation_.reset();
  needs_repaint_ = true;
  return poll_answer::CancelRequested{std::string(kCancelRequestedMessage)};
}

}  // namespace db_client
