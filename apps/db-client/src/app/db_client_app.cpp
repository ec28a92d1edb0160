/*
 * Runs the database client's window: it owns the session, the modal layer, the sliding sidebar
 * with its connection list and schema tree, the query editor, the two results grids and the
 * structure view, and routes ticks, painting, input and accessibility among them. On each tick,
 * update applies queued divider requests and form requests, polls the session's worker and the CSV
 * export, syncs saved connections from the shared document, and rebuilds the resource index.
 * layout_for and relayout_regions compute every region from the bounds, the sidebar's reveal and
 * the current tab, and draw paints in a fixed stacking order. Input goes to the modal layer first,
 * then the empty state, an open resize menu, pointer handling, shortcuts and focus keys, and last
 * the editor. Painting stores hit rectangles (connection_hits_, structure_sections_) that the next
 * press and the accessibility tree read, and needs_repaint_ is set wherever state changes so that
 * needs_frame asks for another frame.
 */
#include "app/db_client_app.h"
#include "app/semantic_ids.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "ui/workspace_colors.h"
#include "actions/encoding.h"
#include "actions/registration.h"
#include "doc/workspace_doc.h"
#include "resources/database_search.h"
#include "vesk_actions/resource.h"
#include "vesk_ui/app.h"
#include "vesk_ui/persist.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Color;
using vesk_ui::Event;
using vesk_ui::EventKind;
using vesk_ui::Point;
using vesk_ui::Rect;
using vesk_ui::Role;
using vesk_ui::State;

namespace {

// The grid's accessible value: a failure notice wins; a statement without a result set reports
// affected rows (0 when unknown); otherwise the row count, with "+" when truncated, e.g. 500
// truncated rows in 12.34 ms read "500 rows+ · 12.3 ms".
std::string results_value(const QueryResult& r) {
  if (r.failure_notice) return *r.failure_notice;
  if (!r.has_result_set)
    return fmt::format("{} rows affected · {:.1f} ms", r.affected_rows.value_or(0), r.elapsed_ms);
  return fmt::format("{} rows{} · {:.1f} ms", r.rows.size(), r.truncated ? "+" : "", r.elapsed_ms);
}

// The grid's sort for assistive technology, which cannot see the header's arrow, and one
// button per column header ("<grid id>.column:N") that sorts as a press on it does.
void describe_grid(AccessNode& node, const ResultsGrid& grid, const QueryResult& result) {
  const auto& sort = grid.sort();
  // A sort whose column index the current result no longer has gets no description.
  if (sort && sort->column < result.columns.size())
    node.with_description(fmt::format("Sorted by {}, {}", result.columns[sort->column],
                                      sort->ascending ? "ascending" : "descending"));
  std::vector<AccessNode> headers;
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    // Each header button takes the grid's header rectangle for column i as its bounds.
    AccessNode header(Role::Button, result.columns[i], ids::grid_column(node.id, i), grid.header_rect(i));
    header.with_description("Sorts the rows by this column");
    if (sort && sort->column == i) header.with_value(sort->ascending ? "ascending" : "descending");
    headers.push_back(std::move(header));
  }
  node.with_children(std::move(headers));
}

// y at which a text of height `h` sits vertically centred in the band [y0, y1).
double centred(double y0, double y1, double h) { return y0 + ((y1 - y0) - h) / 2; }

}  // namespace

// The modal layer keeps its state in the given LocalState, or in own_state_ when none is given,
// and reads the active connection through a callback at each use rather than a value captured
// here.
DbClientApp::DbClientApp(std::unique_ptr<Session> session, bool demo_mode, vesk_ui::LocalState* local_state)
    : empty_state_("No connection yet",
                   "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.",
                   "New connection", "db.new-connection"),
      modals_(local_state != nullptr ? *local_state : own_state_,
              [this] { return session_->active_connection(); }),
      demo_mode_(demo_mode),
      session_(std::move(session)) {
  // The id given here is the one perform_semantic_action accepts as a focus target for the editor.
  editor_.set_accessible("SQL query", "db.editor.sql");
}

// The session goes first (it is the last member): its worker cancels a statement still running
// and joins, so closing the window never waits on a server for ever.
DbClientApp::~DbClientApp() = default;

void DbClientApp::pin_status_bubble(vesk_ui::Instant now) {
  modals_.pin_status(now);
}

// Reached directly from a sidebar press, and from update when the empty state or a semantic action
// queued the request.
void DbClientApp::open_connection_form() {
  modals_.form().open();
  modal_opened();
  needs_repaint_ = true;
}

// Switching views drops every transient interaction of the query view: divider focus, the resize
// menu, the snippets menu and an editor-height drag.
void DbClientApp::switch_view(WorkspaceTab tab) {
  tab_ = tab;
  divider_.set_focused(false);
  resize_menu_.close();
  snippets_open_ = false;
  editor_height_.end_drag();
  if (tab == WorkspaceTab::Data) session_->browse_selected();
  // The tab decides which regions are filled (editor measurements are passed only for Query), so
  // regions are recomputed before the next paint.
  relayout_regions();
  needs_repaint_ = true;
}

// ---- document refresh -------------------------------------------------------------------

void DbClientApp::update(vesk_ui::App& app) {
  // Divider requests queued by the resize menu during input are applied here, outside event
  // handling; the exchange empties the queue so each request is applied once.
  for (const DividerRequest& command : std::exchange(height_commands_, {})) apply_divider_request(command);
  // A request an accessibility action left on the divider is consumed here, on the next tick.
  if (auto request = divider_.take_request()) apply_divider_request(*request);
  // A form requested by the empty state or a semantic action opens here, on the tick after the
  // handler that asked.
  if (open_form_requested_) {
    open_form_requested_ = false;
    open_connection_form();
  }

  auto* host = app.document_as<vesk_ui::persist::WorkspaceDocumentHost>();
  vesk_doc::Document* doc = host ? &host->doc() : nullptr;
  if (host) follow_store_problems(host->store());

  // Runs once. In demo mode the editor is seeded with the sample statement: in the shared document
  // only when its stored text is empty, so saved text is kept, or in the editor itself when no
  // document is open.
  if (!initialized_) {
    if (demo_mode_) {
      if (doc) {
        if (read_editor_text(*doc).empty()) {
          // A failed write of the sample becomes an error status; initialization still completes.
          if (auto written = set_editor_text(*doc, kSampleStatement); !written)
            session_->set_status(SessionStatus::error(written.error()));
        }
      } else {
        editor_.set_text(kSampleStatement);
      }
    }
    initialized_ = true;
  }

  // A true poll means the worker delivered something that changes what is painted.
  if (session_->poll_worker()) needs_repaint_ = true;
  apply_connect_outcome();
  // Not only the invocation poll: an export started untracked (or whose invocation was given up)
  // would otherwise wait for ever and block every later export.
  if (export_.advance(*session_)) needs_repaint_ = true;

  if (!demo_mode_ && doc) {
    // Saved connections come from the document; the session is synced to it on every tick, so its
    // list follows the document's.
    session_->sync_connections(read_connections(*doc));
    // A connection saved by the form is connected once the sync has brought its id into the
    // session's list; until then the request stays and is checked again on later ticks.
    if (connect_after_save_) {
      const auto& list = session_->connections();
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const ConnectionProfile& p) { return p.id == *connect_after_save_; });
      if (it != list.end()) {
        // The index is the found profile's position in the session's list.
        session_->set_active(static_cast<std::size_t>(it - list.begin()));
        session_->connect_active();
        connect_after_save_.reset();
        needs_repaint_ = true;
      }
    }
  }
  // The prompt asks for the active connection's password; it goes when that connection does.
  modals_.update(app);

  // The editor is rebound to the document's text object on every tick and pulls any change made to
  // it outside the editor.
  if (doc) {
    editor_.bind_text(*doc, editor_text_object(*doc));
    if (editor_.pull()) needs_repaint_ = true;
  }

  // A failing refresh is retried on every refresh; its status is set (and a frame asked for)
  // only when it says something new, so that a lasting failure does not keep frames coming.
  if (auto refreshed = rebuild_resource_index(*resource_index_, *session_, doc, editor_.text(), !demo_mode_); !refreshed) {
    SessionStatus failed = SessionStatus::error(std::move(refreshed.error()));
    if (session_->status() != failed) {
      session_->set_status(std::move(failed));
      needs_repaint_ = true;
    }
  }
}

// Changes that are not saved, or a file whose changes are partly lost, must not go unnoticed:
// the gravest problem becomes the error status, and the bubble holds it while it lasts. Looked
// at only when the store's list changed, so a lasting problem costs no frames.
void DbClientApp::follow_store_problems(const vesk_doc::PersistentDocument& store) {
  if (store.problems_revision() == store_problems_revision_) return;
  // The revision is recorded even when the shown text turns out the same, so the same revision is
  // not examined again.
  store_problems_revision_ = store.problems_revision();
  std::optional<std::string> shown = store_problem_text(store.problems());
  // A new list whose gravest problem reads as before changes nothing on screen.
  if (shown == store_problem_) return;
  // A status that told the old problem goes with it; a newer one (a query's) stays.
  if (store_problem_ && session_->status() == SessionStatus::error(*store_problem_))
    session_->set_status(SessionStatus::none());
  store_problem_ = std::move(shown);
  // The problem now shown becomes the error status; with none left only the clearing above
  // applies.
  if (store_problem_) session_->set_status(SessionStatus::error(*store_problem_));
  needs_repaint_ = true;
}

std::vector<std::shared_ptr<vesk_ui::SearchProvider>> DbClientApp::search_providers(vesk_ui::App&) {
  // The provider shares this window's resource index, so searches see what update last rebuilt.
  return {std::make_shared<DatabaseSearchProvider>(resource_index_)};
}

std::vector<vesk_actions::Resource> DbClientApp::application_resources(vesk_ui::App&) {
  // These resource queries answer from the index that update rebuilds on each tick.
  return resource_index_->application_resources();
}

vesk_actions::ResourcePage DbClientApp::application_resources_page(std::size_t start, std::size_t limit,
                                                                    vesk_ui::App&) {
  return resource_index_->application_resources_page(start, limit);
}

std::optional<vesk_actions::Resource> DbClientApp::resolve_resource(std::string_view address, vesk_ui::App&) {
  return resource_index_->resolve_resource(address);
}

std::expected<void, std::string> DbClientApp::dispatch_action(const vesk_actions::EncodedAction& action,
                                                              vesk_ui::App& app) {
  // Only this window's action kind is applied; any other is refused with its kind in the message.
  if (action.kind != kActionKind) return std::unexpected("this window does not apply actions of kind " + action.kind);
  auto* host = app.document_as<vesk_ui::persist::WorkspaceDocumentHost>();
  vesk_actions::ActionRegistry* registry = app.action_registry_mut();
  // Both the shared document and the app's registry are required; without either nothing is
  // dispatched.
  if (host == nullptr || registry == nullptr) return std::unexpected(std::string("the shared workspace is not open"));
  // The context is derived from the action and enriched with the document's actor before dispatch.
  auto context = database_context(action).enriched_by(host->doc().actor());
  auto dispatched = vesk_actions::dispatch_by_with_context(*registry, host->doc(), action, context, transport_);
  // The registry's error is returned as display text and no repaint is asked.
  if (!dispatched) return std::unexpected(dispatched.error().display());
  needs_repaint_ = true;
  return {};
}

bool DbClientApp::needs_frame(vesk_ui::Instant now) const {
  // A frame is needed while something is stale or in motion: a pending repaint, a sidebar still
  // sliding, requests in flight at the session, or whatever the modal layer reports for this
  // instant.
  if (needs_repaint_ || !sidebar_.settled()) return true;
  if (session_->pending_requests() > 0) return true;
  return modals_.needs_frame(now);
}

// ---- layout -----------------------------------------------------------------------------

vesk_ui::NodeId DbClientApp::build_layout(vesk_ui::LayoutTree& tree) {
  // One node: the regions follow rules of their own (the sliding sidebar, the editor's height),
  // so the children are placed by relayout_regions, not by the tree.
  return tree.add({vesk_ui::Dimension::fill(), vesk_ui::Dimension::fill()}, {}, this);
}

vesk_ui::Size DbClientApp::measure(std::optional<double> known_width, std::optional<double> known_height,
                                   vesk_ui::Size available) {
  // Without a known size or a positive available size the window measures 1280 by 800.
  double w = known_width.value_or(available.width > 0 ? available.width : 1280);
  double h = known_height.value_or(available.height > 0 ? available.height : 800);
  return {w, h};
}

void DbClientApp::apply_layout(const vesk_ui::LayoutTree& tree, vesk_ui::NodeId node, Point parent_origin) {
  Widget::apply_layout(tree, node, parent_origin);
  // Layout is stepped to the current steady-clock time, so the sidebar's slide advances with each
  // layout pass.
  layout_for(bounds_, std::chrono::steady_clock::now());
}

void DbClientApp::layout_for(Rect bounds, vesk_ui::Instant now) {
  bounds_ = bounds;
  // The sidebar sees the width and is stepped before regions are computed, because
  // relayout_regions reads its reveal and slide.
  sidebar_.observe_width(bounds.width());
  sidebar_.step(now);
  relayout_regions();
  modals_.place(bounds_);
  show_status();
}

void DbClientApp::relayout_regions() {
  RegionInput in;
  in.bounds = bounds_;
  in.reveal = sidebar_.reveal();
  in.slide = sidebar_.slide();
  in.metrics = metrics_;
  // The number of saved connections is an input because the list's height decides where the schema
  // tree starts.
  in.connection_count = session_->connections().size();
  in.tab = tab_;
  in.manual_editor_height = editor_height_.manual();
  // Editor measurements are passed only in the Query tab, the one view with an editor.
  if (in.tab == WorkspaceTab::Query) {
    in.editor_line_height = editor_.line_height();
    in.editor_content_height = editor_.content_height();
  }
  regions_ = layout_regions(in);

  if (in.tab == WorkspaceTab::Query) {
    editor_.set_rect(regions_.editor);
    double width = regions_.editor.width();
    // The wrap width is reset only when the editor's width moves by more than half a unit, so
    // sub-unit jitter does not rewrap the text on every layout.
    if (std::abs(width - editor_width_) > 0.5) {
      editor_.set_wrap_width(width);
      editor_width_ = width;
    }
  }
  place_query_children();
  toggle_.place(toggle_shown(bounds_.width(), sidebar_.reveal()) ? toggle_rect(regions_, metrics_) : Rect{});
  // The toggle is placed first because the tabs' start depends on it: 8 units in from the header's
  // left, plus the button width and 14 more when the toggle shows, e.g. a 28-unit button puts the
  // tabs at x0 + 50.
  tabs_.place(regions_.header, regions_.header.x0 + 8 + (toggle_.shown() ? metrics_.button + 14 : 0));
  query_grid_.set_rect(regions_.results_grid);
  data_grid_.set_rect(regions_.data_grid);
  schema_tree_.set_rect(regions_.schema_tree);
  structure_view_.set_rect(regions_.structure);
  // The empty state is laid out below the header across the main region, and only when there are
  // no connections.
  if (!has_connections())
    empty_state_.layout({regions_.main.x0, regions_.main.y0 + metrics_.header, regions_.main.x1, regions_.main.y1});
}

// ---- painting ---------------------------------------------------------------------------

void DbClientApp::draw(vesk_ui::DrawContext& ctx) {
  // Cleared at the start of the frame; input handled after this draw sets it again.
  needs_repaint_ = false;
  // Metrics follow the theme's spacing and the text's line heights at sizes 13 and 12; when they
  // change, regions are recomputed before anything is painted in old rectangles.
  WorkspaceMetrics m = compute_metrics(ctx.theme.control_spacing, ctx.text.line_height(13), ctx.text.line_height(12));
  if (m != metrics_) {
    metrics_ = m;
    relayout_regions();
  }
  const QueryResult* query = session_->query_result() ? &*session_->query_result() : nullptr;
  const QueryResult* rows = session_->table_rows() ? &*session_->table_rows() : nullptr;
  // The grids and the tree prepare from the session's current data before any painting; the data
  // grid is also given the session's data generation.
  query_grid_.prepare(query, session_->result_view(), ctx.text);
  data_grid_.prepare(rows, session_->data_generation(), ctx.text);
  schema_tree_.prepare(session_->catalog(), ctx.text);

  ctx.scene.fill_rect(bounds_, WorkspaceColors::from(ctx.theme).background);
  paint_header(ctx);
  paint_content(ctx);
  // The scrim exists only while the sidebar overlays the content, and it darkens with the reveal:
  // alpha is reveal × 128 rounded, e.g. reveal 0.5 gives 64 and full reveal gives 128.
  if (!regions_.scrim.is_empty()) {
    double a = std::clamp(std::round(sidebar_.reveal() * 128), 0.0, 255.0);
    ctx.scene.fill_rect(regions_.scrim, ctx.theme.colors.scrim_color.with_alpha(static_cast<std::uint8_t>(a)));
  }
  // The sidebar is painted after the scrim so it stays undarkened above it, and the toggle is
  // painted over the sidebar.
  paint_sidebar(ctx);
  toggle_.draw(ctx);
  if (tab_ == WorkspaceTab::Query && resize_menu_.is_open()) resize_menu_.draw(ctx);
  // The status bubble, the confirmation, the connection form and the password prompt, in that
  // order, over everything else; the focus ring over all (none while the form or prompt is open).
  modals_.draw(ctx);
  paint_focus_ring(ctx);
}

void DbClientApp::paint_header(vesk_ui::DrawContext& ctx) {
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto p = WorkspaceColors::from(ctx.theme);
  const Rect& h = regions_.header;
  s.fill_rect(h, p.header_fill);
  // The edge sits half a unit above the header's bottom, so a one-unit line covers whole pixel
  // rows.
  s.line({h.x0, h.y1 - 0.5}, {h.x1, h.y1 - 0.5}, vesk_ui::surface::edge_on(p.header_fill));

  tabs_.draw(ctx);

  if (const auto& table = session_->selected_table()) {
    std::string caption = fmt::format("{} · {}", table->schema, table->table);
    vesk_ui::Size size = ctx.text.measure(caption, 12);
    // The selected table's caption is right-aligned 14 units from the header's right edge and
    // centred vertically.
    ctx.text.draw_text(s, caption, c.muted_text, {h.x1 - 14 - size.width, centred(h.y0, h.y1, size.height)}, 12);
  }
}

void DbClientApp::paint_content(vesk_ui::DrawContext& ctx) {
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto p = WorkspaceColors::from(ctx.theme);

  // Without connections the empty state replaces the content of every tab.
  if (!has_connections()) {
    empty_state_.draw(ctx);
    return;
  }
  switch (tab_) {
    case WorkspaceTab::Structure: {
      // Sections are cleared first, so structure_nodes never reports the sections of a relation
      // that is no longer shown.
      structure_sections_.clear();
      const TableStructure* relation = session_->selected_structure();
      if (!relation) {
        const Rect& area = regions_.structure;
        ctx.text.draw_text(s, "Select a table to inspect its structure.", c.muted_text, {area.x0 + 8, area.y0 + 8}, 14);
        return;
      }
      structure_view_.prepare(*relation, session_->selected_table()->schema, ctx.text);
      structure_sections_ = structure_view_.paint(s, ctx.text, ctx.theme, p, *relation);
      return;
    }
    case WorkspaceTab::Data: {
      const Rect& bar = regions_.toolbar;
      s.fill_rect(bar, p.background);
      std::optional<std::string> caption = data_caption(*session_);
      // A failure is shown only when there is no caption; it is ellipsized to the bar's width less
      // 12 units on each side, and no grid is painted.
      if (auto failure = caption ? std::nullopt : data_failure(*session_)) {
        vesk_ui::TextStyle style(13);
        style.overflow = vesk_ui::Overflow::Ellipsize;
        const double max_w = std::max(0.0, bar.width() - 24);
        vesk_ui::Size size = ctx.text.measure(*failure, style, max_w);
        ctx.text.draw_text(s, *failure, c.danger, {bar.x0 + 12, centred(bar.y0, bar.y1, size.height)}, style, max_w);
        return;
      }
      // Neither a caption nor a failure is read as no table selected.
      if (!caption) {
        std::string_view text = "Select a table in the schema browser to view its rows.";
        vesk_ui::Size size = ctx.text.measure(text, 14);
        ctx.text.draw_text(s, text, c.muted_text, {bar.x0 + 12, centred(bar.y0, bar.y1, size.height)}, 14);
        return;
      }
      vesk_ui::Size size = ctx.text.measure(*caption, 13);
      ctx.text.draw_text(s, *caption, c.text, {bar.x0 + 12, centred(bar.y0, bar.y1, size.height)}, 13);
      data_grid_.paint(s, ctx.text, ctx.theme, p, &*session_->table_rows());
      return;
    }
    case WorkspaceTab::Query: paint_query_view(ctx); return;
  }
}

void DbClientApp::paint_sidebar(vesk_ui::DrawContext& ctx) {
  // A sidebar revealed by at most 0.001 counts as hidden: its hits are emptied so presses and
  // hovers cannot reach rows that are not painted.
  if (sidebar_.reveal() <= 0.001) {
    connection_hits_ = {};
    return;
  }
  auto p = WorkspaceColors::from(ctx.theme);
  const Rect& r = regions_.sidebar;
  ctx.scene.fill_rect(r, p.sidebar_fill);
  ctx.scene.line({r.x1 - 0.5, r.y0}, {r.x1 - 0.5, r.y1}, vesk_ui::surface::edge_on(p.sidebar_fill));

  ConnectionListView list;
  list.connections = &session_->connections();
  if (session_->active_connection()) list.active = session_->active_index();
  list.hovered = hovered_connection_;
  // Keyboard focus counts only while the ring is visible; the focus id may name a connection row
  // or its remove button, and either marks that row as focused.
  if (auto target = focus_visible_ ? ids::parse_connection(focus_).or_else([&] { return ids::parse_remove_connection(focus_); })
                                   : std::nullopt) {
    for (std::size_t j = 0; j < session_->connections().size(); ++j)
      if (session_->connections()[j].id.to_string() == *target) list.focused = j;
  }
  list.pointer = pointer_;
  // The row with keyboard focus is scrolled into view; the wheel moves the window otherwise.
  ConnectionWindow window = connection_window(r, session_->connections().size(), connection_first_);
  // A focused row pulls the window so it shows, e.g. with six rows shown from 0, focusing row 9
  // moves first to 4; otherwise the clamped first row stands. The stored value is what the wheel
  // and the accessibility tree use next.
  connection_first_ = list.focused ? first_showing(window, *list.focused) : window.first;
  list.first = connection_first_;
  if (toggle_.shown()) list.keep_clear = toggle_.bounds();
  // These hits are what the next press, hover and wheel over the list are tested against.
  connection_hits_ = paint_connection_list(ctx.scene, ctx.text, ctx.theme, p, r, list);

  std::optional<TreeTableRef> selected;
  if (const auto& t = session_->selected_table()) selected = TreeTableRef{t->schema, t->table};
  schema_tree_.paint(ctx.scene, ctx.text, ctx.theme, p, session_->catalog(), selected);
}

// ---- input ------------------------------------------------------------------------------

ResultsGrid* DbClientApp::current_grid() {
  // No grid takes input while the empty state shows, nor in the Structure tab.
  if (!has_connections()) return nullptr;
  if (tab_ == WorkspaceTab::Query) return &query_grid_;
  if (tab_ == WorkspaceTab::Data) return &data_grid_;
  return nullptr;
}

// Does not look at connections; its callers check that themselves or pair it with current_grid.
const QueryResult* DbClientApp::current_grid_result() const {
  if (tab_ == WorkspaceTab::Query)
    return session_->query_result() ? &*session_->query_result() : nullptr;
  if (tab_ == WorkspaceTab::Data) return session_->table_rows() ? &*session_->table_rows() : nullptr;
  return nullptr;
}

bool DbClientApp::handle_event(const Event& event, vesk_ui::App& app) {
  // 1. The modal layer: the password prompt and the connection form take everything while open,
  // the confirmation its buttons and keys.
  const bool blocked = modals_.blocking();
  if (modals_.handle_event(event, app)) {
    // A press taken while a form or prompt blocked leaves the keyboard focus behind it untouched;
    // only a press taken while nothing blocked clears it.
    if (!blocked && event.kind == EventKind::PointerDown) {
      // A press takes focus away from the keyboard's control, as every press does.
      pointer_ = event.position;
      focus_.clear();
      focus_visible_ = false;
    }
    // Pointer moves alone do not ask for a repaint here.
    if (event.kind != EventKind::PointerMove) needs_repaint_ = true;
    after_modal_input(app);
    return true;
  }
  // 2. With no saved connections the empty state comes first.
  if (!has_connections()) {
    // The empty state's activation becomes a queued form request that update opens on the next
    // tick.
    bool used = empty_state_.handle_event(event, app);
    if (empty_state_.take_activated()) open_form_requested_ = true;
    if (used) {
      needs_repaint_ = true;
      // A pointer move the empty state used still falls through, so hover state elsewhere stays
      // current.
      if (event.kind != EventKind::PointerMove) return true;
    }
  }
  // 3. An open resize menu: the global shortcuts still work, then the menu has the event; a
  // press outside it closes it and goes on as usual.
  if (tab_ == WorkspaceTab::Query && resize_menu_.is_open()) {
    // Shortcuts are tried before the menu, so they keep working while it is open.
    if (handle_shortcut(event, app)) return true;
    bool used = resize_menu_.handle_event(event, app);
    // The menu's command is queued and applied on the next update.
    if (auto command = resize_menu_.take_command()) height_commands_.push_back(*command);
    if (used || !resize_menu_.is_open()) needs_repaint_ = true;
    // An unused event, such as a press outside that closed the menu, continues to the normal
    // handling below.
    if (used) return true;
  }
  // Pointer events and the pointer leaving end here with whatever handle_pointer returns.
  if (event.is_pointer() || event.kind == EventKind::PointerLeave) return handle_pointer(event, app);
  if (event.kind == EventKind::FocusLost) {
    // The button may come up outside the window, where no release reaches us.
    editor_height_.end_drag();
    return false;
  }
  if (event.kind == EventKind::KeyDown) {
    // 4. Global shortcuts, 5. the focused divider, 6. Escape.
    if (handle_shortcut(event, app)) return true;
    // With the divider focused its keys go to handle_query_key before the focus keys get them.
    if (tab_ == WorkspaceTab::Query && has_connections() && divider_.focused() && handle_query_key(event, app))
      return true;
    // Tab order, and the arrows, Enter and Space of the focused control (the editor's are its own).
    if (handle_focus_key(event, app)) return true;
    if (event.is_key(vesk_ui::Key::Escape)) {
      if (handle_escape()) return true;
      // An Escape nobody wanted lets the next Tab leave the editor instead of indenting.
      if (tab_ == WorkspaceTab::Query && has_connections() && editor_.focused()) {
        editor_releases_tab_ = true;
        return true;
      }
    }
  }
  // 7. Everything else goes to the code editor.
  if (tab_ == WorkspaceTab::Query && has_connections() &&
      (event.kind == EventKind::KeyDown || event.kind == EventKind::TextInput))
    return handle_query_key(event, app);
  // Key and text events outside the Query view, and every other event kind that reaches here, are
  // left unhandled.
  return false;
}

bool DbClientApp::handle_pointer(const Event& event, vesk_ui::App& app) {
  switch (event.kind) {
    case EventKind::PointerMove: {
      // A move updates every hover consumer from one position: toggle, tabs, connection row, tree,
      // a height drag, the current grid, and the editor while a press on it is held.
      pointer_ = event.position;
      toggle_.handle_event(event, app);
      tabs_.handle_event(event, app);
      hovered_connection_ = connection_hits_.row_at(pointer_);
      schema_tree_.set_pointer(pointer_);
      // A drag in progress resizes the editor on each move, so regions are recomputed at once.
      if (editor_height_.drag_to(pointer_.y)) relayout_regions();
      if (ResultsGrid* grid = current_grid()) grid->hover(pointer_.x, pointer_.y);
      if (editor_pressed_) editor_.handle_event(event, app);
      needs_repaint_ = true;
      return true;
    }
    case EventKind::PointerLeave:
      // (-1, -1) marks the pointer as outside, the same value ConnectionListView starts with.
      pointer_ = {-1, -1};
      toggle_.handle_event(event, app);
      tabs_.handle_event(event, app);
      hovered_connection_.reset();
      schema_tree_.set_pointer(pointer_);
      needs_repaint_ = true;
      // Reported as unhandled, though a repaint is still asked.
      return false;
    case EventKind::PointerUp:
      // Ending a height drag takes precedence over releasing an editor press.
      if (editor_height_.dragging() && event.button == vesk_ui::PointerButton::Primary) {
        editor_height_.end_drag();
        needs_repaint_ = true;
        return true;
      }
      // Only a press that began in the editor sends it the release.
      if (editor_pressed_) {
        editor_pressed_ = false;
        editor_.handle_event(event, app);
        needs_repaint_ = true;
        return true;
      }
      return false;
    case EventKind::Wheel: return handle_wheel(event);
    case EventKind::PointerDown:
      if (event.button == vesk_ui::PointerButton::Primary) return handle_primary_press(event, app);
      // A secondary press opens the height menu only on the divider in the Query view; elsewhere
      // it is ignored.
      if (event.button == vesk_ui::PointerButton::Secondary && tab_ == WorkspaceTab::Query && has_connections() &&
          regions_.divider.contains(event.position)) {
        open_resize_menu();
        return true;
      }
      return false;
    default: return false;
  }
}

bool DbClientApp::handle_wheel(const Event& event) {
  Point p = event.position;
  bool lines = event.wheel_unit == vesk_ui::WheelUnit::Lines;
  // Pixel deltas count as lines at 24 units a line, e.g. 72 pixels is 3 lines.
  double lines_y = lines ? event.wheel_dy : event.wheel_dy / 24;
  // Over the shown sidebar the wheel is the tree's: the content an overlaid sidebar covers
  // never scrolls unseen.
  if (sidebar_.reveal() > 0.001 && regions_.sidebar.contains(p)) {
    // Over the tree the tree scrolls; the list's window moves as well when the pointer is over its
    // rows and it has more rows than fit.
    if (schema_tree_.rect().contains(p)) schema_tree_.scroll_lines(lines_y);
    ConnectionWindow window = connection_window(regions_.sidebar, session_->connections().size(), connection_first_);
    if (window.scrolls() && connection_rows_rect(regions_.sidebar, window).contains(p)) {
      // Positive deltas move toward the start of the list, as in the tree.
      connection_first_ = scrolled_first(window, -lines_y);
      // The row under the pointer is now another connection, so hover waits for the next move.
      hovered_connection_.reset();
    }
    needs_repaint_ = true;
    // Every wheel over the shown sidebar is consumed, even when nothing scrolled.
    return true;
  }
  if (tab_ == WorkspaceTab::Structure && has_connections() && session_->selected_structure() &&
      structure_view_.rect().contains(p)) {
    structure_view_.scroll_lines(lines_y);
    needs_repaint_ = true;
    return true;
  }
  ResultsGrid* grid = current_grid();
  const QueryResult* result = current_grid_result();
  if (grid && result && grid->rect().contains(p)) {
    // Positive deltas move away from the user, toward the start of the content.
    if (event.modifiers.shift) {
      // Shift turns the vertical wheel into horizontal scrolling at 40 units a line.
      grid->scroll_x(-lines_y * 40);
    } else {
      // Three rows a line, rounded: lines_y 1 scrolls -3 rows, and a delta below 1/6 of a line
      // rounds to no row movement.
      auto rows = static_cast<std::int64_t>(std::lround(-lines_y * 3));
      if (rows != 0) grid->scroll_rows(rows, result->rows.size());
      // Horizontal line deltas move 40 units each; pixel deltas are used as given.
      double dx = lines ? event.wheel_dx * 40 : event.wheel_dx;
      if (dx != 0) grid->scroll_x(-dx);
    }
    // Hover is refreshed because the content moved under the pointer.
    grid->hover(p.x, p.y);
    needs_repaint_ = true;
    return true;
  }
  if (tab_ == WorkspaceTab::Query && has_connections() && regions_.editor.contains(p)) {
    // Three editor lines per wheel line, measured in the editor's line height.
    editor_.scroll_to(editor_.scroll_y() - lines_y * editor_.line_height() * 3);
    needs_repaint_ = true;
    return true;
  }
  return false;
}

bool DbClientApp::handle_primary_press(const Event& event, vesk_ui::App& app) {
  Point p = event.position;
  pointer_ = p;
  needs_repaint_ = true;
  // A press takes focus away from the keyboard's control; the ring waits for the next Tab.
  focus_.clear();
  focus_visible_ = false;
  bool query = tab_ == WorkspaceTab::Query && has_connections();
  // What is painted on top is pressed first (the modal layer had its turn): the snippets menu
  // that lies over the editor (a press elsewhere closes the menu and goes on).
  if (query && snippets_open_) {
    if (auto item = toolbar_.snippet_at(p)) {
      choose_snippet(*item);
      return true;
    }
    snippets_open_ = false;
    // A press on the snippets button while the menu is open only closes it; the button's own press
    // handling is skipped.
    if (toolbar_.snippets.contains(p)) return true;  // the button closes what it opened
  }
  if (toggle_.handle_event(event, app)) return true;
  // A press on the scrim outside the sidebar hides the overlaid sidebar and goes no further.
  if (!regions_.scrim.is_empty() && regions_.scrim.contains(p) && !regions_.sidebar.contains(p)) {
    sidebar_.set_override(SidebarOverride::Hidden);
    return true;
  }
  // Every press inside an interactive sidebar is consumed by handle_sidebar_press, even one that
  // hits nothing.
  if (sidebar_.interactive() && regions_.sidebar.contains(p)) return handle_sidebar_press(p, app);
  if (query && regions_.divider.contains(p)) {
    divider_.set_focused(true);
    editor_.set_focused(false);
    // Pressing the divider focuses it, takes focus from the editor and starts a drag from the
    // press position and the current editor height.
    editor_height_.begin_drag(p.y, regions_.editor_height);
    return true;
  }
  if (tabs_.handle_event(event, app)) return true;
  if (!has_connections()) return false;
  if (tab_ == WorkspaceTab::Query) return handle_query_press(event, app);
  if (tab_ == WorkspaceTab::Data) {
    if (const QueryResult* result = current_grid_result()) {
      // In the Data tab only header presses act here, toggling that column's sort.
      if (auto column = data_grid_.header_hit(p.x, p.y)) {
        data_grid_.toggle_sort(*column, result);
        return true;
      }
    }
  }
  return false;
}

bool DbClientApp::handle_sidebar_press(Point p, vesk_ui::App& app) {
  // Tested in this order: New connection, then a remove button before the row around it, so a
  // press on the button never also connects; then the row and last the tree.
  if (connection_hits_.new_connection.contains(p)) {
    open_connection_form();
    return true;
  }
  if (auto index = connection_hits_.remove_at(p)) {
    remove_connection_at(*index, app);
    return true;
  }
  if (auto index = connection_hits_.row_at(p)) {
    connect_connection(*index);
    return true;
  }
  if (auto press = schema_tree_.hit(p)) {
    const Catalog& catalog = session_->catalog();
    if (press->effect == TreePress::Effect::SelectTable) {
      if (auto relation = relation_ref(catalog, press->target)) select_relation(relation->schema, relation->table);
    } else {
      schema_tree_.apply_toggle(*press, catalog);
    }
    relayout_regions();
  }
  return true;
}

void DbClientApp::connect_connection(std::size_t index) {
  const auto& list = session_->connections();
  // An index from hits or an accessibility action can lie past the current list's end; it is
  // ignored.
  if (index >= list.size()) return;
  // Connecting goes through execute with a Connect operation naming the profile's id, and a
  // refusal becomes an error status.
  if (auto done = execute(db_operation::Connect{list[index].id.to_string()}); !done)
    session_->set_status(SessionStatus::error(std::move(done.error())));
  needs_repaint_ = true;
}

bool DbClientApp::remove_connection_at(std::size_t index, vesk_ui::App& app) {
  const auto& list = session_->connections();
  // Sample connections are never removed; false tells a semantic action the click was not handled.
  if (index >= list.size() || list[index].is_sample) return false;
  if (auto done = remove_connection(index, app); !done)
    session_->set_status(SessionStatus::error(std::move(done.error())));
  // The next row slides under the pointer; its remove button waits for the pointer to move, so
  // a double press never removes two connections.
  hovered_connection_.reset();
  // A shorter list moves the New connection button and the tree, so regions are recomputed.
  relayout_regions();
  needs_repaint_ = true;
  return true;
}

void DbClientApp::select_relation(const std::string& schema, const std::string& table) {
  session_->select_table(schema, table);
  // In a narrow layout choosing a table hides the sidebar; an unknown narrowness counts as wide.
  if (sidebar_.narrow().value_or(false)) sidebar_.set_override(SidebarOverride::Hidden);
  needs_repaint_ = true;
}

vesk_ui::Cursor DbClientApp::cursor(Point p) const {
  // A blocking modal decides the cursor everywhere; otherwise the empty state, then any
  // non-default cursor from the modal layer, then the query view's controls from the topmost down.
  if (modals_.blocking()) return modals_.cursor(p);
  if (!has_connections()) return empty_state_.cursor(p);
  if (auto over = modals_.cursor(p); over != vesk_ui::Cursor::Default) return over;
  if (tab_ != WorkspaceTab::Query) return vesk_ui::Cursor::Default;
  if (resize_menu_.is_open() && resize_menu_.menu().panel_rect().contains(p)) return resize_menu_.cursor(p);
  if (snippets_open_ && toolbar_.menu.contains(p)) return vesk_ui::Cursor::Pointer;
  if (editor_height_.dragging() || regions_.divider.contains(p)) return vesk_ui::Cursor::ResizeVertical;
  if (toolbar_.run.contains(p) || toolbar_.snippets.contains(p)) return vesk_ui::Cursor::Pointer;
  return editor_.cursor(p);
}

std::vector<vesk_ui::Widget*> DbClientApp::children() const {
  // The children follow what is showing: the empty state alone, or in the Query tab the editor,
  // the divider and an open resize menu; the other tabs expose none.
  auto* self = const_cast<DbClientApp*>(this);
  if (!has_connections()) return {&self->empty_state_};
  if (tab_ == WorkspaceTab::Query) {
    std::vector<vesk_ui::Widget*> kids{&self->editor_, &self->divider_};
    if (resize_menu_.is_open()) kids.push_back(&self->resize_menu_);
    return kids;
  }
  return {};
}

// ---- accessibility and semantic actions -------------------------------------------------

AccessNode DbClientApp::navigator_node() const {
  AccessNode nav(Role::Group, "Database navigator", "db.sidebar", regions_.sidebar);
  // Without connections the empty state's own New connection button is the one control.
  if (!has_connections()) return nav;
  const Rect& s = regions_.sidebar;
  const auto& list = session_->connections();
  const bool busy = session_->pending_requests() > 0;
  // Built from the same first row as painted, so the nodes' rectangles match the screen; rows
  // outside the window get rectangles outside the list's area.
  const ConnectionWindow window = connection_window(s, list.size(), connection_first_);
  std::vector<AccessNode> connections;
  // Every connection gets a node, whether scrolled into view or not.
  for (std::size_t j = 0; j < list.size(); ++j) {
    const ConnectionProfile& p = list[j];
    const Rect row = connection_row_rect(s, j, window.first);
    const std::string id = p.id.to_string();
    const bool active = session_->active_connection() != nullptr && session_->active_index() == j;
    AccessNode item(Role::Button, p.name, ids::connection(id), row);
    // Selected only while the active connection is live, and busy while the session has requests
    // pending.
    item.with_description(location_text(p)).with_state(State::Selected, active && session_->live());
    item.with_state(State::Busy, active && busy);
    // Sample connections get no remove button, as remove_connection_at refuses them.
    if (!p.is_sample)
      item.with_children({AccessNode(Role::Button, fmt::format("Remove {}", p.name), ids::remove_connection(id),
                                     remove_button_rect(row))});
    connections.push_back(std::move(item));
  }
  Rect list_rect = connection_rows_rect(s, window);

  // The tree's items follow the rows as last painted: schemas, the relations of an open schema,
  // the columns of an open relation.
  const Catalog& catalog = session_->catalog();
  const auto& selected = session_->selected_table();
  std::vector<AccessNode> schemas;
  const auto& rows = schema_tree_.rows();
  // The tree's rows are walked in painted order and nested by kind: a table row joins the last
  // schema node, a column row the last table node.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TreeRow& row = rows[i];
    // A row pointing past the catalog, or a table or column row with no parent node yet, ends the
    // walk rather than nesting under the wrong item.
    if (row.schema >= catalog.schemas.size()) break;
    const CatalogSchema& schema = catalog.schemas[row.schema];
    const Rect bounds = schema_tree_.row_rect(i);
    if (row.kind == TreeRowKind::Schema) {
      bool open = schema_tree_.is_expanded(schema.name);
      schemas.push_back(AccessNode(Role::TreeItem, schema.name, ids::schema(schema.name), bounds)
                            .with_state(State::Expanded, open)
                            .with_state(State::Collapsed, !open));
      continue;
    }
    if (schemas.empty() || row.table >= schema.tables.size()) break;
    const TableStructure& table = schema.tables[row.table];
    if (row.kind == TreeRowKind::Table) {
      std::string id = ids::table(schema.name, table.name);
      bool open = schema_tree_.expansion().table_expanded(schema.name, table.name);
      bool is_selected = selected && selected->schema == schema.name && selected->table == table.name;
      AccessNode item(Role::TreeItem, table.name, std::move(id), bounds);
      item.with_description(table.is_view ? "View" : "Table")
          .with_state(State::Selected, is_selected)
          .with_state(State::Expanded, open)
          .with_state(State::Collapsed, !open);
      schemas.back().children.push_back(std::move(item));
      continue;
    }
    if (schemas.back().children.empty() || row.column >= table.columns.size()) break;
    schemas.back().children.back().children.push_back(
        AccessNode(Role::TreeItem, column_line_text(table.columns[row.column]), "", bounds));
  }

  std::vector<AccessNode> children;
  children.push_back(AccessNode(Role::List, "Connections", "db.connections", list_rect).with_children(std::move(connections)));
  children.push_back(AccessNode(Role::Button, "New connection", "db.new-connection", new_connection_rect(s, window))
                         .with_description("Shortcut: Control N"));
  children.push_back(AccessNode(Role::Tree, "Schema", "db.schema-tree", schema_tree_.rect()).with_children(std::move(schemas)));
  nav.with_children(std::move(children));
  return nav;
}

// The relation's title and one table per section that shows, as painted (a section scrolled
// away has empty bounds).
std::vector<AccessNode> DbClientApp::structure_nodes() const {
  std::vector<AccessNode> nodes;
  const TableStructure* relation = session_->selected_structure();
  if (!relation) return nodes;
  // The title's rectangle scrolls with the view and is clipped to the structure region below, so
  // it shrinks as it scrolls away.
  Rect title{regions_.structure.x0, regions_.structure.y0 - structure_view_.scroll_offset(), regions_.structure.x1,
             regions_.structure.y0 - structure_view_.scroll_offset() + structure_view_.metrics().title};
  nodes.emplace_back(Role::Label, structure_title(*relation), "db.structure.title", title.intersect(regions_.structure));
  for (const auto& section : structure_sections_) {
    // Any kind other than Columns or Keys is labelled Indexes.
    std::string_view label = section.kind == StructureSectionKind::Columns ? "Columns"
                             : section.kind == StructureSectionKind::Keys  ? "Keys"
                                                                           : "Indexes";
    std::string_view id = section.kind == StructureSectionKind::Columns ? "db.structure.columns"
                          : section.kind == StructureSectionKind::Keys  ? "db.structure.keys"
                                                                        : "db.structure.indexes";
    nodes.push_back(AccessNode(Role::Table, std::string(label), std::string(id), section.rect)
                        .with_value(fmt::format("{} rows", section.rows)));
  }
  return nodes;
}

std::optional<AccessNode> DbClientApp::accessibility() const {
  // An open form or prompt is the whole tree: nothing behind it can be reached until it closes.
  if (modals_.blocking()) return modals_.accessibility();
  // With nothing saved the empty state is all there is to reach.
  if (!has_connections()) return empty_state_.accessibility();
  AccessNode root(Role::Window, "Database Client", "", bounds_);
  root.with_description("Collaborative database connections and SQL workspace");

  std::vector<AccessNode> top;
  top.push_back(navigator_node());

  std::vector<AccessNode> workspace;
  workspace.push_back(*tabs_.accessibility());

  std::vector<AccessNode> panel;
  if (tab_ == WorkspaceTab::Query) {
    query_access(panel);
    if (const auto& r = session_->query_result()) {
      AccessNode grid(Role::Table, "Query results", std::string(ids::kQueryGrid), query_grid_.rect());
      grid.with_value(results_value(*r));
      describe_grid(grid, query_grid_, *r);
      panel.push_back(std::move(grid));
    }
  } else if (tab_ == WorkspaceTab::Structure) {
    panel = structure_nodes();
  } else if (tab_ == WorkspaceTab::Data) {
    if (auto caption = data_caption(*session_)) {
      panel.emplace_back(Role::Label, *caption, "db.data-caption", regions_.toolbar);
      AccessNode grid(Role::Table, "Table rows", std::string(ids::kDataGrid), data_grid_.rect());
      grid.with_value(fmt::format("{} rows", session_->table_rows()->rows.size()));
      describe_grid(grid, data_grid_, *session_->table_rows());
      panel.push_back(std::move(grid));
    } else if (auto failure = data_failure(*session_)) {
      panel.emplace_back(Role::Label, *failure, "db.data-error", regions_.toolbar);
    }
  }
  if (auto status = status_access()) panel.push_back(std::move(*status));
  // The panel spans the main region below the header.
  Rect panel_rect{regions_.main.x0, regions_.header.y1, regions_.main.x1, regions_.main.y1};
  workspace.push_back(AccessNode(Role::TabPanel, std::string(WorkspaceTabs::label(tab_)), "db.tab-panel", panel_rect)
                          .with_children(std::move(panel)));
  top.push_back(AccessNode(Role::Group, "Database workspace", "db.workspace", regions_.main).with_children(std::move(workspace)));

  if (auto toggle = toggle_.accessibility()) top.push_back(std::move(*toggle));
  if (auto confirmation = modals_.accessibility()) top.push_back(std::move(*confirmation));
  root.with_children(std::move(top));
  mark_focused(root);
  return root;
}

bool DbClientApp::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                          vesk_ui::App& app) {
  // Read before dispatch: an action that closes the form or prompt must still not move focus
  // behind it.
  const bool modal = modals_.blocking();
  if (!dispatch_semantic(id, action, app)) return false;
  // A focus action also moves keyboard focus there, where the window has such a control.
  if (action.kind == vesk_ui::SemanticActionKind::Focus && !modal) {
    std::string target(id);
    // In a narrow layout selecting a table hides the sidebar, so focus goes to the Query tab
    // instead of a row no longer shown.
    if (ids::parse_table(target) && sidebar_.narrow().value_or(false)) target = ids::tab(WorkspaceTab::Query);
    // Only ids of controls that take keyboard focus move it; other focus actions leave focus where
    // it was, and the ring keeps its visibility.
    if (target == "db.new-connection" || ids::parse_tab(target) || ids::parse_connection(target) ||
        ids::parse_table(target) || target == "db.editor.sql" || target == QueryDivider::kId)
      focus_on(std::move(target), focus_visible_);
  }
  return true;
}

bool DbClientApp::dispatch_semantic(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app) {
  using Kind = vesk_ui::SemanticActionKind;
  // The modal layer answers its own ids; while the form or prompt is open, nothing else does.
  const bool blocked = modals_.blocking();
  if (modals_.perform_semantic_action(id, action, app)) {
    needs_repaint_ = true;
    after_modal_input(app);
    return true;
  }
  // While blocked nothing else answers, even ids the modal layer did not handle.
  if (blocked) return false;
  if (tabs_.perform_semantic_action(id, action, app)) return true;
  // The header buttons describe_grid builds land here, so a click sorts as a header press does; it
  // is refused unless the Query tab shows and the column exists in the current result.
  if (auto column = ids::parse_grid_column(id, ids::kQueryGrid)) {
    const auto& result = session_->query_result();
    if (action.kind != Kind::Click || tab_ != WorkspaceTab::Query || !result || *column >= result->columns.size())
      return false;
    query_grid_.toggle_sort(*column, &*result);
    needs_repaint_ = true;
    return true;
  }
  if (auto column = ids::parse_grid_column(id, ids::kDataGrid)) {
    const auto& rows = session_->table_rows();
    if (action.kind != Kind::Click || tab_ != WorkspaceTab::Data || !rows || *column >= rows->columns.size())
      return false;
    data_grid_.toggle_sort(*column, &*rows);
    needs_repaint_ = true;
    return true;
  }
  if (toggle_.perform_semantic_action(id, action, app)) {
    needs_repaint_ = true;
    return true;
  }
  const auto removed = ids::parse_remove_connection(id);
  if (auto target = removed ? removed : ids::parse_connection(id)) {
    const bool remove = removed.has_value();
    // Remove buttons take only Click; connection rows take Click or Focus, and focusing a row
    // connects it as a click does.
    if (remove ? action.kind != Kind::Click : action.kind != Kind::Click && action.kind != Kind::Focus) return false;
    const auto& list = session_->connections();
    for (std::size_t j = 0; j < list.size(); ++j) {
      // The id string picks the profile; an id matching none reports not handled.
      if (list[j].id.to_string() != *target) continue;
      if (remove) return remove_connection_at(j, app);
      connect_connection(j);
      return true;
    }
    return false;
  }
  if (auto name_of = ids::parse_schema(id)) {
    if (action.kind != Kind::Click) return false;
    std::string_view name = *name_of;
    const auto& schemas = session_->catalog().schemas;
    // A schema absent from the catalog is refused.
    if (std::none_of(schemas.begin(), schemas.end(), [&](const CatalogSchema& s) { return s.name == name; }))
      return false;
    schema_tree_.toggle_schema(std::string(name));
    relayout_regions();
    needs_repaint_ = true;
    return true;
  }
  if (auto key = ids::parse_table(id)) {
    if (action.kind != Kind::Click && action.kind != Kind::Focus) return false;
    auto [schema, table] = *key;
    for (const auto& s : session_->catalog().schemas) {
      if (s.name != schema) continue;
      for (const auto& t : s.tables) {
        if (t.name != table) continue;
        // Only a table present in the catalog is selected.
        select_relation(std::string(schema), std::string(table));
        relayout_regions();
        return true;
      }
    }
    return false;
  }
  if (id == "db.new-connection") {
    if (action.kind != Kind::Click && action.kind != Kind::Focus) return false;
    // Queued like the empty state's button, so the form opens on the next update.
    open_form_requested_ = true;
    needs_repaint_ = true;
    return true;
  }
  // Any other id goes to the query view, and only in the Query tab with connections.
  if (tab_ == WorkspaceTab::Query && has_connections() && handle_query_action(id, action, app)) {
    needs_repaint_ = true;
    return true;
  }
  return false;
}

}  // namespace db_client
