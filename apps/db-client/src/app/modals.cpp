// DbClientApp's modal flows and status: the password prompt and the connection form (which take
// every event while open), the destructive-statement confirmation, the global shortcuts and
// Escape, the status bubble, and what all of them publish to assistive technology.
#include <algorithm>

#include <fmt/format.h>

#include "app/db_client_app.h"
#include "app/semantic_ids.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/status_bubble.h"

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

bool DbClientApp::handle_modal_event(const Event& event, vesk_ui::App& app) {
  if (prompt_.is_open()) {
    prompt_.handle_event(event, app);
  } else if (form_.is_open()) {
    form_.handle_event(event, app);
  } else {
    return false;
  }
  if (event.kind != EventKind::PointerMove) needs_repaint_ = true;
  after_modal_input(app);
  return true;
}

void DbClientApp::after_modal_input(vesk_ui::App& app) {
  if (auto profile = form_.take_saved()) {
    needs_repaint_ = true;
    if (auto saved = save_connection(std::move(*profile), app); !saved)
      session_->set_status(SessionStatus::error(saved.error()));
    // Demo mode connects while saving; its outcome may already ask for a password.
    apply_connect_outcome();
  }
  if (auto password = prompt_.take_submitted()) {
    const auto& list = session_->connections();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ConnectionProfile& p) { return p.id == prompt_.connection_id(); });
    if (it == list.end()) {
      prompt_.close();
    } else {
      session_->set_active(static_cast<std::size_t>(it - list.begin()));
      session_->connect_active_with_password(std::move(*password));
    }
    needs_repaint_ = true;
  }
  if (prompt_.take_cancelled()) needs_repaint_ = true;
}

void DbClientApp::apply_connect_outcome() {
  auto outcome = session_->take_connect_outcome();
  if (!outcome) return;
  needs_repaint_ = true;
  const ConnectionProfile* active = session_->active_connection();
  if (active == nullptr || active->id != outcome->connection_id) return;
  if (prompt_.is_open() && prompt_.connection_id() == outcome->connection_id) {
    if (!outcome->connected && outcome->authentication)
      prompt_.refused(outcome->error);
    else
      prompt_.close();  // in, or failed for a reason no password cures: the status says which
    return;
  }
  bool server = !active->is_sample && active->engine != EngineKind::SQLite;
  if (outcome->connected || !outcome->authentication || !server || form_.is_open()) return;
  // Asked without a password, the server only says that it wants one: no refusal to show yet.
  std::optional<std::string> refusal;
  if (outcome->with_password) refusal = outcome->error;
  prompt_.open(active->id, active->name, prompt_detail(*active), std::move(refusal));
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
  if (event.key == Key::Enter) {
    if (pending_confirm_)
      confirm_pending();
    else
      guard_and_run();
    needs_repaint_ = true;
    return true;
  }
  return false;
}

bool DbClientApp::handle_escape() {
  if (pending_confirm_) {
    dismiss_pending();
    return true;
  }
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

bool DbClientApp::handle_modal_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app,
                                      bool& done) {
  // A modal takes only its own ids; everything behind it waits until it closes.
  if (prompt_.is_open()) {
    done = id.starts_with("db.password.") && prompt_.perform_semantic_action(id, action, app);
  } else if (form_.is_open()) {
    done = id.starts_with("db.modal.") && form_.perform_semantic_action(id, action, app);
  } else {
    return false;
  }
  if (done) {
    needs_repaint_ = true;
    after_modal_input(app);
  }
  return true;
}

// ---- painting ---------------------------------------------------------------------------

bool DbClientApp::status_row_tells_store_problem() const {
  return store_problem_ && tab_ == WorkspaceTab::Query && has_connections() && !pending_confirm_ &&
         session_->status() == SessionStatus::error(*store_problem_);
}

void DbClientApp::paint_status_bubble(vesk_ui::DrawContext& ctx) {
  // The store's problem stays in view until it is resolved, unless the row under the editor
  // already says it.
  bool hold_problem = store_problem_ && !status_row_tells_store_problem();
  std::string text = hold_problem ? *store_problem_ : workspace_status_text(*session_);
  // The first frame takes the text of the state it opens on without showing the bubble; every
  // later change shows it again.
  if (text != last_status_text_) {
    if (last_status_text_) status_bubble_.poke(ctx.now);
    last_status_text_ = text;
  }
  bubble_ = bubble_geometry(bounds_, vesk_ui::StatusBubble::pill_size(ctx.text, text, kBubbleTextSize));
  bool hovered = pin_status_bubble_ || hold_problem || bubble_.hover_zone.contains(pointer_);
  status_bubble_.set_hover(hovered, ctx.now);
  db_client::paint_status_bubble(ctx, bubble_.pill, text, status_bubble_.alpha(ctx.now));
}

void DbClientApp::paint_overlays(vesk_ui::DrawContext& ctx) {
  paint_status_bubble(ctx);
  if (tab_ == WorkspaceTab::Query && resize_menu_.is_open()) resize_menu_.draw(ctx);
  if (pending_confirm_) {
    confirm_ = layout_confirm(bounds_);
    paint_confirm(ctx, bounds_, confirm_, confirm_connection_line(session_->active_connection()), *pending_confirm_,
                  pointer_);
  } else {
    confirm_ = {};
  }
  paint_focus_ring(ctx);
  form_.paint(ctx, bounds_);
  prompt_.paint(ctx, bounds_);
}

// ---- accessibility ----------------------------------------------------------------------

std::optional<AccessNode> DbClientApp::modal_access() const {
  if (prompt_.is_open()) return prompt_.accessibility();
  if (form_.is_open()) return form_.accessibility();
  return std::nullopt;
}

std::optional<AccessNode> DbClientApp::status_access() const {
  Rect where = tab_ == WorkspaceTab::Query && has_connections() ? regions_.status_row : bubble_.pill;
  AccessNode status(Role::Status, workspace_status_text(*session_), "db.status", where);
  // The row under the editor says more than the one-line text; it is what a sighted user reads.
  if (store_problem_)
    status.with_description(*store_problem_);
  else if (tab_ == WorkspaceTab::Query && has_connections() && !pending_confirm_)
    status.with_description(status_row_text(*session_).text);
  return status;
}

}  // namespace db_client
