// DbClientApp: the window's root widget and the owner of all per-window state: the Session (and
// through it the worker thread), the SQL editor, both results grids, the empty-state panel, the
// sidebar, and the modal layer laid over it all (a child widget). The platform calls update (the document refresh) before
// every frame, then layout and draw; input arrives through handle_event and semantic actions.
// UI thread only; the worker is reached only through the Session.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/db_operation.h"
#include "app/connection_list.h"
#include "app/csv_export.h"
#include "app/modal_layer.h"
#include "app/operations.h"
#include "app/query_divider.h"
#include "app/query_height.h"
#include "app/query_toolbar.h"
#include "app/sidebar_toggle.h"
#include "app/status_display.h"
#include "app/workspace_layout.h"
#include "app/workspace_tabs.h"
#include "engine/uuid.h"
#include "grid/results_grid.h"
#include "grid/structure_view.h"
#include "resources/resource_index.h"
#include "schema_tree/schema_tree.h"
#include "session/session.h"
#include "vesk_actions/dispatch.h"
#include "vesk_ui/focus.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/code_editor.h"
#include "vesk_ui/widgets/empty_state.h"

namespace db_client {

// The statement the demonstration workspace runs at start and offers in an empty editor.
inline constexpr std::string_view kSampleStatement =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

class DbClientApp final : public vesk_ui::Widget {
 public:
  // In demo mode the session's connection list is authoritative and the document is never
  // asked for connections; otherwise the list mirrors the shared document's records.
  // `local_state` keeps the connection form's fields on this device (the App's, in practice);
  // without one they live in memory for this window only.
  DbClientApp(std::unique_ptr<Session> session, bool demo_mode, vesk_ui::LocalState* local_state = nullptr);
  ~DbClientApp() override;
  DbClientApp(const DbClientApp&) = delete;
  DbClientApp& operator=(const DbClientApp&) = delete;

  Session& session() { return *session_; }
  const Session& session() const { return *session_; }
  bool demo_mode() const { return demo_mode_; }

  // --- start-up adjustments ---------------------------------------------------------------
  SidebarState& sidebar() { return sidebar_; }
  const SidebarState& sidebar() const { return sidebar_; }
  // Pins the status bubble as hovered on every frame and shows it now.
  void pin_status_bubble(vesk_ui::Instant now);
  bool status_bubble_pinned() const { return modals_.status_pinned(); }
  // Opens the New connection form with its defaults.
  void open_connection_form();
  bool connection_form_open() const { return modals_.form().is_open(); }
  const ConnectionForm& connection_form() const { return modals_.form(); }
  // A destructive statement waiting for confirmation; a new one replaces the previous.
  void set_pending_confirm(std::string sql) {
    modals_.confirm().ask(std::move(sql));
    needs_repaint_ = true;
  }
  const std::optional<std::string>& pending_confirm() const { return modals_.confirm().statement(); }
  // Switches the active view, as a tab press does.
  void switch_view(WorkspaceTab tab);
  // The view shown first; only before the first frame (the start scenarios).
  void set_initial_tab(WorkspaceTab tab) { tab_ = tab; }
  WorkspaceTab tab() const { return tab_; }

  // --- operations (operations.cpp) --------------------------------------------------------
  // Carries out one operation after checking it against the session (is its connection the
  // active one, is it open, is the result still current); on failure returns the short message
  // and changes nothing, not even the status. Every success asks for a repaint. A RunQuery or
  // RunHistory that run_sql itself refuses (a statement in flight) reports through the status and
  // still succeeds. Nothing here passes through the statement guard.
  std::expected<void, std::string> execute(const DbClientOperation& operation);
  // The Run path once a statement may run (after the guard or its confirmation): RunQuery on the
  // active connection; without one, or when the operation fails, the reason becomes the Error
  // status.
  void run_editor_text(std::string sql);
  // The connection form's Save. Demo mode: the profile joins the local list and is connected at
  // once (this blocks until the connection attempt has finished). Otherwise the password is kept
  // on this device only, AddConnection (without it) goes to the shared document through the
  // action host, and the connection is connected by the first document refresh that lists it.
  // Fails only when the shared document or the action registry is missing or refuses the action.
  std::expected<void, std::string> save_connection(ConnectionProfile profile, vesk_ui::App& app);
  // The sidebar's remove control, by list index (an index beyond the list does nothing). Demo
  // mode: removed from the local list at once. Otherwise RemoveConnection goes to the shared
  // document and the list follows at the next document refresh.
  std::expected<void, std::string> remove_connection(std::size_t index, vesk_ui::App& app);
  // The Stop control cancels through Session::cancel_running directly.

  // --- running from the window (query_pane.cpp) --------------------------------------------
  // The Run button, its id and Control+Enter: the editor's text runs at once when the statement
  // guard lets it, else it waits in `pending_confirm` for the confirmation.
  void guard_and_run();
  // The confirmation's Run and Control+Enter while it is shown: the waiting text runs unexamined.
  void confirm_pending();
  // The confirmation's Cancel and Escape.
  void dismiss_pending();
  // Run reads Stop while a statement this window started is in flight; Stop cancels it.
  bool stop_shown() const;
  void stop_statement();

  // The typed-action entry: kind "db_client.operation" only. Immediate mode executes at once,
  // untracked; the tracked modes are refused with kBusyMessage while an invocation is tracked or
  // the worker is busy, else executed and tracked until the invocation poll reports its end.
  vesk_ui::TypedActionAnswer perform_typed_action(const vesk_ui::TypedAction& action, vesk_ui::App& app) override;
  // The invocation poll: no news for another id; with `cancel`, the invocation cancel (Cancellation
  // requested, or not cancellable when the statement has already ended); otherwise applies the
  // worker's replies, advances the export and reports completed or failed (kOperationFailedCode
  // with the status text) once the worker is idle and no destination is being chosen.
  vesk_ui::InvocationPoll poll_invocation(const vesk_ui::InvocationId& id, bool cancel, vesk_ui::App& app) override;
  const std::optional<TrackedInvocation>& invocation() const { return invocation_; }

  const CsvExport& csv_export() const { return export_; }
  const SchemaTree& schema_tree() const { return schema_tree_; }
  const StructureView& structure_view() const { return structure_view_; }
  // The connection list's rectangles as last painted (empty while the sidebar is hidden).
  const ConnectionListHits& connection_hits() const { return connection_hits_; }
  std::optional<std::size_t> hovered_connection() const { return hovered_connection_; }
  // What this window has dispatched to the shared document, most recent last.
  const vesk_actions::LocalTransport& dispatched_actions() const { return transport_; }

  // --- state for tests and for the parts that build on it ----------------------------------
  const Regions& regions() const { return regions_; }
  const WorkspaceMetrics& metrics() const { return metrics_; }
  const ResultsGrid& query_grid() const { return query_grid_; }
  const ResultsGrid& data_grid() const { return data_grid_; }
  const vesk_ui::CodeEditor& editor() const { return editor_; }
  const QueryDivider& divider() const { return divider_; }
  const QueryResizeMenu& resize_menu() const { return resize_menu_; }
  const EditorHeight& editor_height() const { return editor_height_; }
  bool snippets_open() const { return snippets_open_; }
  const QueryToolbarLayout& toolbar_layout() const { return toolbar_; }
  const ConfirmLayout& confirm_layout() const { return modals_.confirm().layout(); }
  const PasswordPrompt& password_prompt() const { return modals_.prompt(); }
  const ModalLayer& modals() const { return modals_; }
  bool initialized() const { return initialized_; }
  void set_connect_after_save(Uuid id) { connect_after_save_ = id; }
  const std::optional<Uuid>& connect_after_save() const { return connect_after_save_; }
  // The tab rectangles of the last paint, in the order Query, Data, Structure.
  const std::vector<std::pair<WorkspaceTab, vesk_ui::Rect>>& tab_hits() const { return tabs_.hits(); }
  vesk_ui::Rect toggle_button_rect() const { return toggle_.bounds(); }

  // Runs the breakpoint, one animation step and the region layout for `bounds` (what
  // apply_layout does after reading the node).
  void layout_for(vesk_ui::Rect bounds, vesk_ui::Instant now);

  // --- Widget ------------------------------------------------------------------------------
  void update(vesk_ui::App& app) override;
  vesk_ui::NodeId build_layout(vesk_ui::LayoutTree& tree) override;
  vesk_ui::Size measure(std::optional<double> known_width, std::optional<double> known_height,
                        vesk_ui::Size available) override;
  void apply_layout(const vesk_ui::LayoutTree& tree, vesk_ui::NodeId node, vesk_ui::Point parent_origin) override;
  void draw(vesk_ui::DrawContext& ctx) override;
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                               vesk_ui::App& app) override;
  bool needs_frame(vesk_ui::Instant now) const override;
  std::optional<vesk_ui::Instant> wake_at(vesk_ui::Instant now) const override { return modals_.wake_at(now); }
  vesk_ui::Cursor cursor(vesk_ui::Point p) const override;
  std::vector<vesk_ui::Widget*> children() const override;
  // The command and search surfaces: one provider, "Database", sharing the resource index;
  // the workspace resource; resources by address; collaborative actions to the shared document.
  std::vector<std::shared_ptr<vesk_ui::SearchProvider>> search_providers(vesk_ui::App& app) override;
  std::vector<vesk_actions::Resource> application_resources(vesk_ui::App& app) override;
  vesk_actions::ResourcePage application_resources_page(std::size_t start, std::size_t limit,
                                                        vesk_ui::App& app) override;
  std::optional<vesk_actions::Resource> resolve_resource(std::string_view address, vesk_ui::App& app) override;
  std::expected<void, std::string> dispatch_action(const vesk_actions::EncodedAction& action,
                                                   vesk_ui::App& app) override;
  // The resource index as the last document refresh left it.
  const ResourceIndexState& resource_index() const { return *resource_index_; }

 private:
  bool has_connections() const { return !session_->connections().empty(); }
  void relayout_regions();
  bool handle_pointer(const vesk_ui::Event& event, vesk_ui::App& app);
  bool handle_wheel(const vesk_ui::Event& event);
  bool handle_primary_press(const vesk_ui::Event& event, vesk_ui::App& app);
  // A press inside the interactive sidebar: New connection, a remove button, a connection row,
  // the schema tree. The sidebar keeps the press even when it hits none of them.
  bool handle_sidebar_press(vesk_ui::Point p, vesk_ui::App& app);
  // Connects the connection at this position through the Connect operation.
  void connect_connection(std::size_t index);
  // Removes the connection at this position; the sample is never removed.
  bool remove_connection_at(std::size_t index, vesk_ui::App& app);
  // Shows the relation as a press on its tree row does; the narrow sidebar gets out of the way.
  void select_relation(const std::string& schema, const std::string& table);
  vesk_ui::AccessNode navigator_node() const;
  std::vector<vesk_ui::AccessNode> structure_nodes() const;
  ResultsGrid* current_grid();
  const QueryResult* current_grid_result() const;

  void paint_header(vesk_ui::DrawContext& ctx);
  void paint_content(vesk_ui::DrawContext& ctx);
  void paint_sidebar(vesk_ui::DrawContext& ctx);

  // The query pane (query_pane.cpp).
  void paint_query_view(vesk_ui::DrawContext& ctx);
  bool handle_query_press(const vesk_ui::Event& event, vesk_ui::App& app);
  bool handle_query_key(const vesk_ui::Event& event, vesk_ui::App& app);
  bool handle_query_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app);
  void query_access(std::vector<vesk_ui::AccessNode>& panel) const;
  void run_from_window(std::string sql);
  void choose_snippet(std::size_t index);
  void apply_divider_request(const DividerRequest& request);
  void open_resize_menu();
  void place_query_children();

  // Keyboard focus (keyboard_focus.cpp): which control has it, by semantic id; the editor and
  // the divider keep their own flag, which wins over `focus_`.
 public:
  std::string focused_id() const;
  bool focus_visible() const { return focus_visible_; }
  // The focus stops in Tab order, as the window stands now.
  std::vector<std::string> focus_order() const;

 private:
  void focus_on(std::string id, bool visible = true);
  void move_focus(vesk_ui::focus::Move move);
  bool handle_focus_key(const vesk_ui::Event& event, vesk_ui::App& app);
  bool move_in_list(const vesk_ui::Event& event);
  bool move_in_tree(const vesk_ui::Event& event);
  bool move_in_grid(const vesk_ui::Event& event);
  bool move_in_snippets(const vesk_ui::Event& event);
  bool scroll_structure(const vesk_ui::Event& event);
  // (id, row in the flattened tree) for every schema and relation row, in tree order.
  std::vector<std::pair<std::string, std::size_t>> tree_stops() const;
  void mark_focused(vesk_ui::AccessNode& root) const;
  void paint_focus_ring(vesk_ui::DrawContext& ctx);
  bool dispatch_semantic(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app);

  // What the modals hand over, status and keyboard shortcuts (modals.cpp).
  bool handle_shortcut(const vesk_ui::Event& event, vesk_ui::App& app);
  bool handle_escape();
  // Takes what the modal layer's input produced: a profile to save, a password to try, the
  // confirmation's answer.
  void after_modal_input(vesk_ui::App& app);
  void apply_connect_outcome();
  // A modal opened over the window: the query pane lets go of focus and closes its menus.
  void modal_opened();
  // Gives the status bubble its text for this frame.
  void show_status();
  std::optional<vesk_ui::AccessNode> status_access() const;
  // Follows the store's problems when their list changed (db_client_app.cpp).
  void follow_store_problems(const vesk_doc::PersistentDocument& store);
  // Whether the status row under the editor is painted and says the store's problem.
  bool status_row_tells_store_problem() const;

  // Widgets and grids.
  vesk_ui::CodeEditor editor_{"sql-editor", vesk_ui::LanguageMode::Sql, 13.5};
  ResultsGrid query_grid_;
  ResultsGrid data_grid_;
  vesk_ui::EmptyState empty_state_;

  // Operations, their invocation and the CSV export.
  std::expected<void, std::string> execute_checked(const DbClientOperation& operation);
  vesk_ui::InvocationPoll cancel_invocation();
  std::optional<TrackedInvocation> invocation_;
  // The invocation whose cancel was sent; asked to cancel again, it answers not cancellable.
  std::optional<vesk_ui::InvocationId> cancelled_invocation_;
  CsvExport export_;
  SchemaTree schema_tree_;
  StructureView structure_view_;
  // The sidebar and structure view as last painted.
  ConnectionListHits connection_hits_;
  std::optional<std::size_t> hovered_connection_;
  std::size_t connection_first_ = 0;  // the first connection row shown when the list scrolls
  std::vector<StructureSectionRect> structure_sections_;
  vesk_actions::LocalTransport transport_;
  // Shared with the search providers, which platform threads may query.
  std::shared_ptr<ResourceIndexState> resource_index_ = std::make_shared<ResourceIndexState>();

  // The query pane.
  QueryDivider divider_;
  QueryResizeMenu resize_menu_;
  EditorHeight editor_height_;
  // Commands chosen in the resize menu, applied by the next document refresh.
  std::vector<DividerRequest> height_commands_;
  QueryToolbarLayout toolbar_;
  // The result-set selector at the end of the status row, one button a set, while the last
  // statement gave more than one (as last painted).
  std::vector<vesk_ui::Rect> result_set_hits_;
  bool snippets_open_ = false;
  // The statement the Run path started last: while it is in flight, Run reads Stop.
  std::optional<QueryIdentity> window_statement_;

  // Modal flows and requests waiting for the next document refresh.
  vesk_ui::LocalState own_state_;  // the form's fields when no device state was given
  // The status bubble, the confirmation, the connection form and the password prompt.
  ModalLayer modals_;
  std::optional<Uuid> connect_after_save_;
  // The store problem shown (held in the bubble while it lasts) and the problem list's revision
  // it was taken from, so that the list is looked at only when it changed.
  std::optional<std::string> store_problem_;
  std::uint64_t store_problems_revision_ = 0;
  bool open_form_requested_ = false;
  bool demo_mode_;
  bool initialized_ = false;
  // Something changed outside a frame's own work (a reply, a document change, an action);
  // asks for the next frame, whose paint clears it.
  bool needs_repaint_ = false;

  // Keyboard focus: the control's semantic id (empty: none, or the editor or divider); whether
  // to draw the ring (after keyboard moves, not after presses); Escape in the editor lets the
  // next Tab leave it instead of indenting.
  std::string focus_;
  bool focus_visible_ = false;
  bool editor_releases_tab_ = false;

  // Layout and the last painted frame.
  SidebarState sidebar_;
  WorkspaceMetrics metrics_;
  Regions regions_;
  SidebarToggle toggle_{sidebar_};
  WorkspaceTab tab_ = WorkspaceTab::Query;
  WorkspaceTabs tabs_{tab_, [this](WorkspaceTab tab) { switch_view(tab); }};
  vesk_ui::Point pointer_;
  double editor_width_ = -1;
  bool editor_pressed_ = false;

  // Last member: destroyed first, so the worker thread has stopped before anything else goes.
  std::unique_ptr<Session> session_;
};

}  // namespace db_client
