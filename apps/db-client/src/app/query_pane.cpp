// DbClientApp's query view: painting the toolbar, editor, divider, status row, results and the
// snippets menu; its presses, keys and semantic actions; the Run path through the statement
// guard and the confirmation; Stop; the divider's requests; its accessibility nodes.
#include <algorithm>

#include <fmt/format.h>

#include "app/db_client_app.h"
#include "app/semantic_ids.h"
#include "session/statement_guard.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"
#include "vesk_ui/widgets/key_action.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::Point;
using vesk_ui::Rect;
using vesk_ui::Role;
using vesk_ui::SemanticActionKind;
using vesk_ui::State;

namespace {
}  // namespace

// ---- running ----------------------------------------------------------------------------

void DbClientApp::guard_and_run() {
  // Held in a local string so it can be moved either into the confirmation or into the run.
  std::string text = editor_.text();
  // Read as the active connection's server reads it, when there is one.
  const ConnectionProfile* active = session_->active_connection();
  // With an active connection, needs_confirmation uses that engine's dialect; without one, it uses
  // the overload that takes no dialect.
  if (active ? needs_confirmation(text, sql_dialect(active->engine)) : needs_confirmation(text)) {
    // The statement waits in the confirmation until confirm_pending or dismiss_pending takes it
    // out.
    modals_.confirm().ask(std::move(text));
    // The question takes focus on its safe answer, as a dialog does; Tab reaches Run.
    focus_on(std::string(kConfirmCancelId));
    needs_repaint_ = true;
    return;
  }
  run_from_window(std::move(text));
}

// take_statement empties the confirmation, so a second confirm finds nothing and returns.
void DbClientApp::confirm_pending() {
  std::optional<std::string> sql = modals_.confirm().take_statement();
  if (!sql) return;
  // Focus on one of the dialog's buttons moves to Run, since those buttons vanish with the dialog.
  // Focus anywhere else is left alone.
  if (focus_ == kConfirmRunId || focus_ == kConfirmCancelId) focus_on("db.query.run", focus_visible_);
  run_from_window(std::move(*sql));
}

void DbClientApp::dismiss_pending() {
  // The held statement is taken and dropped, which closes the question without running it.
  modals_.confirm().take_statement();
  if (focus_ == kConfirmRunId || focus_ == kConfirmCancelId) focus_on("db.query.run", focus_visible_);
  needs_repaint_ = true;
}

void DbClientApp::run_from_window(std::string sql) {
  // Snapshot of the running statement, compared after the call to learn whether this call started
  // one.
  std::optional<QueryIdentity> before = session_->running();
  run_editor_text(std::move(sql));
  // Only a statement this call started becomes the window's: a refusal leaves the one in flight
  // (perhaps started by another surface) alone.
  const auto& now = session_->running();
  if (now && now != before) window_statement_ = now;
}

// Stop replaces Run only for a statement this window started that is still running. A statement
// started elsewhere leaves Run shown.
bool DbClientApp::stop_shown() const {
  const auto& running = session_->running();
  return running && running == window_statement_;
}

void DbClientApp::stop_statement() {
  // Without Stop shown this returns, so this path never cancels a statement the window did not
  // start.
  if (!stop_shown()) return;
  session_->cancel_running();
  needs_repaint_ = true;
}

void DbClientApp::choose_snippet(std::size_t index) {
  // An index past the end of kSnippets is ignored.
  if (index >= kSnippets.size()) return;
  // A diffed splice of the shared text (set_text), which the editor then shows.
  editor_.set_text(kSnippets[index].sql);
  editor_.pull();
  // Closing the menu and relaying out follow the text change, because the editor's content feeds
  // its automatic height.
  snippets_open_ = false;
  relayout_regions();
  needs_repaint_ = true;
}

// ---- divider ----------------------------------------------------------------------------

void DbClientApp::place_query_children() {
  // Off the Query tab, or with no connections, the divider gets an empty rect, which hides it and
  // its resize cursor, and the menu closes.
  if (tab_ != WorkspaceTab::Query || !has_connections()) {
    divider_.set_geometry({}, 0, true);
    resize_menu_.close();
    return;
  }
  divider_.set_geometry(regions_.divider, regions_.editor_height, regions_.editor_height_automatic);
  // An open menu follows the divider as layout moves it, staying within the main region.
  if (resize_menu_.is_open()) resize_menu_.reanchor(regions_.divider, regions_.main);
}

void DbClientApp::open_resize_menu() {
  // The divider takes focus so later keys reach it through handle_query_key. The editor loses
  // focus and the snippets menu closes, so only one popup is open.
  divider_.set_focused(true);
  editor_.set_focused(false);
  snippets_open_ = false;
  resize_menu_.open(regions_.divider, regions_.main);
  needs_repaint_ = true;
}

void DbClientApp::apply_divider_request(const DividerRequest& request) {
  // Requests that arrive while the query view is not shown are dropped.
  if (tab_ != WorkspaceTab::Query || !has_connections()) return;
  switch (request.kind) {
    // Steps start from the shown height, not from the stored manual one. With 200 shown and a
    // manual 900 left by a far drag, Down sets 224.
    case DividerRequest::Kind::Step: editor_height_.step(request.delta, regions_.editor_height); break;
    case DividerRequest::Kind::Reset: editor_height_.reset(); break;
    // Opening the menu changes no height, so it returns before the relayout.
    case DividerRequest::Kind::OpenMenu: open_resize_menu(); return;
  }
  relayout_regions();
  needs_repaint_ = true;
}

// ---- painting ---------------------------------------------------------------------------

void DbClientApp::paint_query_view(vesk_ui::DrawContext& ctx) {
  // The toolbar layout is recomputed on every paint from text metrics, and handle_query_press
  // hit-tests against this stored result.
  toolbar_ = layout_query_toolbar(ctx.text, regions_.toolbar);
  QueryToolbarLook look;
  look.mode = stop_shown() ? RunButtonMode::Stop : RunButtonMode::Run;
  look.run_hovered = toolbar_.run.contains(pointer_);
  look.snippets_hovered = toolbar_.snippets.contains(pointer_);
  look.menu_open = snippets_open_;
  paint_query_toolbar(ctx, regions_.toolbar, toolbar_, look);
  editor_.draw_embedded(ctx);
  divider_.paint(ctx);
  // The last statement's result sets, when it gave several: one button a set, at the row's end.
  result_set_hits_.clear();
  Rect status_row = regions_.status_row;
  // While the confirmation is pending, no buttons are drawn and result_set_hits_ stays empty, so
  // presses cannot land on buttons that are not shown.
  if (const std::size_t sets = session_->result_set_count(); sets > 1 && !modals_.confirm().pending()) {
    double x = status_row.x1 - 4;
    std::vector<Rect> hits(sets);
    // Buttons are laid out right to left, starting 4 inside the row's end; each is its label width
    // plus 20, with 6 between. Widths 70 and 70 with x1 = 600 put Result 2 at 526..596 and Result
    // 1 at 450..520.
    for (std::size_t i = sets; i-- > 0;) {
      const double w = ctx.text.measure(fmt::format("Result {}", i + 1), 12).width + 20;
      hits[i] = Rect{x - w, status_row.y0 + 2, x, status_row.y1 - 2};
      x -= w + 6;
    }
    // The buttons are drawn only if the leftmost leaves 160 pixels of row for the status text.
    // Otherwise none appear and the hits stay empty.
    if (hits.front().x0 > status_row.x0 + 160) {
      for (std::size_t i = 0; i < sets; ++i)
        vesk_ui::Button::paint(ctx, hits[i], fmt::format("Result {}", i + 1),
                               {.style = i == session_->shown_result_set() ? vesk_ui::ButtonStyle::Primary
                                                                           : vesk_ui::ButtonStyle::Plain,
                                .hovered = hits[i].contains(pointer_),
                                .radius = 5.0,
                                .text_size = 12});
      // The status text then stays to the left of the buttons, 8 short of the first one.
      status_row.x1 = hits.front().x0 - 8;
      result_set_hits_ = std::move(hits);
    }
  }
  // The confirmation says what happens next; the row would only repeat the state behind it.
  if (!modals_.confirm().pending())
    paint_status_row(ctx, status_row, regions_.main.x0 + 12, status_row_text(*session_));
  if (const auto& result = session_->query_result()) {
    Rect grid = regions_.results_grid;
    // The grid starts below the editor after a gap scaled by the theme's line height, but never
    // past its own bottom. A tall editor therefore leaves an empty grid rather than an inverted
    // one.
    grid.y0 = std::min(regions_.editor.y1 + 8 + 20 * ctx.theme.line_height_factor, grid.y1);
    query_grid_.set_rect(grid);
    query_grid_.paint(ctx.scene, ctx.text, ctx.theme, WorkspaceColors::from(ctx.theme), &*result);
  }
  // The snippets menu is painted last so it lies over the results.
  if (snippets_open_) paint_snippets_menu(ctx, toolbar_, pointer_);
}

// ---- input ------------------------------------------------------------------------------

bool DbClientApp::handle_query_press(const Event& event, vesk_ui::App& app) {
  // Targets are hit-tested in order and the first match wins: Run or Stop, snippets, result-set
  // buttons, grid header, then the editor.
  Point p = event.position;
  if (toolbar_.run.contains(p)) {
    if (stop_shown())
      stop_statement();
    else
      guard_and_run();
    return true;
  }
  if (toolbar_.snippets.contains(p)) {
    snippets_open_ = !snippets_open_;
    return true;
  }
  // These rects come from the last paint, so they match what was on screen.
  for (std::size_t i = 0; i < result_set_hits_.size(); ++i)
    if (result_set_hits_[i].contains(p)) {
      session_->show_result_set(i);
      return true;
    }
  if (const QueryResult* result = current_grid_result()) {
    if (auto column = query_grid_.header_hit(p.x, p.y)) {
      query_grid_.toggle_sort(*column, result);
      return true;
    }
  }
  // A press in the editor focuses it, takes focus from the divider and sets editor_pressed_.
  if (regions_.editor.contains(p)) {
    editor_.set_focused(true);
    divider_.set_focused(false);
    editor_.handle_event(event, app);
    editor_pressed_ = true;
    return true;
  }
  // A press anywhere else unfocuses the editor and is reported unused; the divider's focus stays
  // as it was.
  editor_.set_focused(false);
  return false;
}

bool DbClientApp::handle_query_key(const Event& event, vesk_ui::App& app) {
  // A focused divider sees keys before the editor, and its request is applied at once here.
  // Semantic actions, by contrast, leave the request waiting.
  if (divider_.focused() && divider_.handle_event(event, app)) {
    if (auto request = divider_.take_request()) apply_divider_request(*request);
    needs_repaint_ = true;
    return true;
  }
  // Keys reach the editor only while it has focus.
  if (!editor_.focused()) return false;
  bool used = editor_.handle_event(event, app);
  // take_dirty is evaluated before used, so the dirty flag is cleared even when the key reports
  // used. Swapping the operands would skip clearing it.
  if (editor_.take_dirty() || used) {
    needs_repaint_ = true;
    relayout_regions();
  }
  return used;
}

bool DbClientApp::handle_query_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                      vesk_ui::App& app) {
  using Kind = SemanticActionKind;
  if (id == "db.query.run") {
    // Only Click runs or stops; any other action on Run returns false.
    if (action.kind != Kind::Click) return false;
    if (stop_shown())
      stop_statement();
    else
      guard_and_run();
    return true;
  }
  if (id == "db.query.snippets") {
    if (action.kind != Kind::Click) return false;
    snippets_open_ = !snippets_open_;
    resize_menu_.close();  // one popup at a time
    // Opened from the keyboard, the menu takes focus on its first item, as menus do.
    if (focus_ == id && snippets_open_) focus_on(ids::snippet(0));
    return true;
  }
  if (auto set = ids::parse_result_set(id)) {
    // Result-set tabs accept Click or Select, and the session's answer is returned as it is.
    if (action.kind != Kind::Click && action.kind != Kind::Select) return false;
    return session_->show_result_set(*set);
  }
  if (auto snippet = ids::parse_snippet(id)) {
    // Snippet items act only while their menu is open.
    if (!snippets_open_ || (action.kind != Kind::Click && action.kind != Kind::Select)) return false;
    if (*snippet >= kSnippets.size()) return false;
    choose_snippet(*snippet);
    return true;
  }
  // The divider first: it takes the key-action ids it has a meaning for while it has focus, and
  // its own id; the request waits for the next refresh, as an assistive action should.
  if (divider_.perform_semantic_action(id, action, app)) return true;
  // The menu's chosen command is queued on height_commands_, not applied here.
  if (resize_menu_.perform_semantic_action(id, action, app)) {
    if (auto command = resize_menu_.take_command()) height_commands_.push_back(*command);
    return true;
  }
  // Clicking or focusing the editor by its id takes focus from the divider before the editor
  // handles the action.
  if (id == editor_.semantic_id() && (action.kind == Kind::Click || action.kind == Kind::Focus))
    divider_.set_focused(false);
  if (editor_.perform_semantic_action(id, action, app)) {
    // Any dirty flag is consumed and a relayout runs, even for actions that changed nothing.
    editor_.take_dirty();
    relayout_regions();
    return true;
  }
  return false;
}

// ---- accessibility ----------------------------------------------------------------------

void DbClientApp::query_access(std::vector<AccessNode>& panel) const {
  // Run and Stop share one node and one id; the name and the shortcut text follow stop_shown.
  bool stop = stop_shown();
  AccessNode run(Role::Button, stop ? "Stop query" : "Run query", "db.query.run", toolbar_.run);
  run.with_description(stop ? "Shortcut: Escape" : "Shortcut: Control Enter");
  // Stop stays usable while its statement runs; Run waits for the worker and a live connection.
  if (!stop) run.with_state(State::Disabled, session_->pending_requests() > 0 || !session_->live());
  AccessNode snippets(Role::Button, "SQL snippets", "db.query.snippets", toolbar_.snippets);
  snippets.with_state(State::Expanded, snippets_open_);
  std::vector<AccessNode> tools;
  tools.push_back(std::move(run));
  tools.push_back(std::move(snippets));
  if (snippets_open_) {
    std::vector<AccessNode> items;
    for (std::size_t i = 0; i < kSnippets.size(); ++i)
      items.push_back(AccessNode(Role::MenuItem, std::string(kSnippets[i].label),
                                 ids::snippet(i), toolbar_.snippet_rect(i))
                          .with_value(std::string(kSnippets[i].sql)));
    tools.push_back(AccessNode(Role::Menu, "SQL snippets", "db.snippets-menu", toolbar_.menu).with_children(std::move(items)));
  }
  panel.push_back(AccessNode(Role::Toolbar, "Query tools", "db.query-toolbar", regions_.toolbar).with_children(std::move(tools)));
  if (const std::size_t sets = session_->result_set_count(); sets > 1) {
    std::vector<AccessNode> tabs;
    for (std::size_t i = 0; i < sets; ++i) {
      // A tab with no painted button, because of too little room or a pending confirmation, gets
      // an empty rect.
      Rect r = i < result_set_hits_.size() ? result_set_hits_[i] : Rect{};
      tabs.push_back(AccessNode(Role::Tab, fmt::format("Result {}", i + 1), ids::result_set(i), r)
                         .with_state(State::Selected, i == session_->shown_result_set()));
    }
    panel.push_back(AccessNode(Role::TabList, "Result sets", "db.result-sets", regions_.status_row)
                        .with_children(std::move(tabs)));
  }
  // The editor's node gets its focus state added here.
  if (auto n = editor_.accessibility()) panel.push_back(std::move(n->with_state(State::Focused, editor_.focused())));
  if (auto n = divider_.accessibility()) panel.push_back(std::move(*n));
  if (auto n = resize_menu_.accessibility()) panel.push_back(std::move(*n));
}

}  // namespace db_client
