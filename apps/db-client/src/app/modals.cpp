// DbClientApp's side of the modal layer: what the connection form, the password prompt and the
// confirmation hand over, the connection outcome that opens or closes the prompt, the status the
// bubble and the status row tell; and the global shortcuts and Escape.
#include <algorithm>

#include <fmt/format.h>

#include "app/db_client_app.h"
#include "app/semantic_ids.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::EventKind;
using vesk_ui::Key;
using vesk_ui::Rect;
using vesk_ui::Role;

namespace {

// What the prompt says about where the password goes: "reader · db.example:5432/analytics".
std::string prompt_detail(const ConnectionProfile& profile) {
  if (profile.user.empty()) return location_text(profile);
  return fmt::format("{} · {}", profile.user, location_text(profile));
}

}  // namespace

// ---- events -----------------------------------------------------------------------------

void DbClientApp::after_modal_input(vesk_ui::App& app) {
  ConnectionForm& form = modals_.form();
  PasswordPrompt& prompt = modals_.prompt();
  if (auto answer = modals_.confirm().take_answer()) {
    if (*answer == ConfirmDialog::Answer::Run)
      confirm_pending();
    else
      dismiss_pending();
  }
  if (auto profile = form.take_saved()) {
    needs_repaint_ = true;
    if (auto saved = save_connection(std::move(*profile), app); !saved)
      session_->set_status(SessionStatus::error(saved.error()));
    // Demo mode connects while saving; its outcome may already ask for a password.
    apply_connect_outcome();
  }
  if (auto password = prompt.take_submitted()) {
    const auto& list = session_->connections();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ConnectionProfile& p) { return p.id == prompt.connection_id(); });
    if (it == list.end()) {
      prompt.close();
    } else {
      session_->set_active(static_cast<std::size_t>(it - list.begin()));
      session_->connect_active_with_password(std::move(*password));
    }
    needs_repaint_ = true;
  }
  if (prompt.take_cancelled()) needs_repaint_ = true;
}

void DbClientApp::apply_connect_outcome() {
  auto outcome = session_->take_connect_outcome();
  if (!outcome) return;
  needs_repaint_ = true;
  const ConnectionProfile* active = session_->active_connection();
  if (active == nullptr || active->id != outcome->connection_id) return;
  PasswordPrompt& prompt = modals_.prompt();
  if (prompt.is_open() && prompt.connection_id() == outcome->connection_id) {
    if (!outcome->connected && outcome->authentication)
      prompt.refused(outcome->error);
    else
      prompt.close();  // in, or failed for a reason no password cures: the status says which
    return;
  }
  bool server = !active->is_sample && active->engine != EngineKind::SQLite;
  if (outcome->connected || !outcome->authentication || !server || modals_.form().is_open()) return;
  // Asked without a password, the server only says that it wants one: no refusal to show yet.
  std::optional<std::string> refusal;
  if (outcome->with_password) refusal = outcome->error;
  prompt.open(active->id, active->name, prompt_detail(*active), std::move(refusal));
  modal_opened();
}

void DbClientApp::modal_opened() {
  snippets_open_ = false;
  resize_menu_.close();
  editor_.set_focused(false);
  divider_.set_focused(false);
}

bool DbClientApp::handle_shortcut(const Event& event, vesk_ui::App&) {
  if (event.kind != EventKind::KeyDown || !event.modifiers.command()) return false;
  if (event.is_character("n")) {
    open_connection_form();
    return true;
  }
  // Control+Enter while a confirmation waits is the confirmation's.
  if (event.key == Key::Enter) {
    guard_and_run();
    needs_repaint_ = true;
    return true;
  }
  return false;
}

// Escape while a confirmation waits is the confirmation's.
bool DbClientApp::handle_escape() {
  if (snippets_open_) {
    snippets_open_ = false;
    if (ids::parse_snippet(focus_)) focus_on("db.query.snippets");
    needs_repaint_ = true;
    return true;
  }
  if (stop_shown()) {
    stop_statement();
    return true;
  }
  if (sidebar_.narrow().value_or(false) && sidebar_.target() > 0.5) {
    sidebar_.set_override(SidebarOverride::Hidden);
    needs_repaint_ = true;
    return true;
  }
  return false;
}

// ---- painting ---------------------------------------------------------------------------

bool DbClientApp::status_row_tells_store_problem() const {
  return store_problem_ && tab_ == WorkspaceTab::Query && has_connections() && !modals_.confirm().pending() &&
         session_->status() == SessionStatus::error(*store_problem_);
}

void DbClientApp::show_status() {
  // The store's problem stays in view until it is resolved, unless the row under the editor
  // already says it.
  bool hold_problem = store_problem_ && !status_row_tells_store_problem();
  modals_.show_status(hold_problem ? *store_problem_ : workspace_status_text(*session_), hold_problem);
}

// ---- accessibility ----------------------------------------------------------------------

std::optional<AccessNode> DbClientApp::status_access() const {
  Rect where = tab_ == WorkspaceTab::Query && has_connections() ? regions_.status_row : modals_.status_pill();
  AccessNode status(Role::Status, workspace_status_text(*session_), "db.status", where);
  // The row under the editor says more than the one-line text; it is what a sighted user reads.
  if (store_problem_)
    status.with_description(*store_problem_);
  else if (tab_ == WorkspaceTab::Query && has_connections() && !modals_.confirm().pending())
    status.with_description(status_row_text(*session_).text);
  return status;
}

}  // namespace db_client
