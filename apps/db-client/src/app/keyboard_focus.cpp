// DbClientApp's keyboard focus: the Tab order over the sidebar, the view tabs, the toolbar, the
// editor, the divider and the grid; the arrow keys inside the connection list, the schema tree,
// the tabs, the snippets menu, the grid and the structure view; Enter and Space, which act on the
// focused control through its semantic id; and the ring that shows where focus is.
//
// The editor keeps plain Tab for indentation while it has focus, as code editors do; Shift+Tab,
// Control+Tab and Control+Shift+Tab leave it, and so does Tab right after an Escape that nothing
// else wanted.
#include <algorithm>

#include <fmt/format.h>

#include "app/db_client_app.h"
#include "app/focus_keys.h"
#include "app/semantic_ids.h"
#include "vesk_ui/app.h"
#include "vesk_ui/focus.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::EventKind;
using vesk_ui::Key;
using vesk_ui::Role;
using vesk_ui::State;
using Move = vesk_ui::focus::Move;

namespace {

constexpr std::string_view kEditorId = "db.editor.sql";
using ids::in_grid;
using ids::kDataGrid;
using ids::kQueryGrid;

AccessNode* find_mutable(AccessNode& node, std::string_view id) {
  if (!node.id.empty() && node.id == id) return &node;
  for (AccessNode& c : node.children)
    if (AccessNode* hit = find_mutable(c, id)) return hit;
  return nullptr;
}

}  // namespace

std::string DbClientApp::focused_id() const {
  if (editor_.focused()) return std::string(kEditorId);
  if (divider_.focused()) return std::string(QueryDivider::kId);
  return focus_;
}

void DbClientApp::focus_on(std::string id, bool visible) {
  editor_.set_focused(id == kEditorId);
  divider_.set_focused(id == QueryDivider::kId);
  editor_releases_tab_ = false;
  focus_ = id == kEditorId || id == QueryDivider::kId ? std::string() : std::move(id);
  focus_visible_ = visible;
  needs_repaint_ = true;
}

std::vector<std::pair<std::string, std::size_t>> DbClientApp::tree_stops() const {
  std::vector<std::pair<std::string, std::size_t>> stops;
  const Catalog& catalog = session_->catalog();
  auto rows = flatten_tree(catalog, schema_tree_.expansion());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TreeRow& row = rows[i];
    if (row.schema >= catalog.schemas.size()) break;
    const CatalogSchema& schema = catalog.schemas[row.schema];
    if (row.kind == TreeRowKind::Schema) stops.emplace_back(ids::schema(schema.name), i);
    else if (row.kind == TreeRowKind::Table && row.table < schema.tables.size())
      stops.emplace_back(ids::table(schema.name, schema.tables[row.table].name), i);
  }
  return stops;
}

std::vector<std::string> DbClientApp::focus_order() const {
  std::vector<std::string> order;
  if (modals_.blocking() || !has_connections()) return order;
  order = modals_.focus_stops();
  for (std::string& stop : toggle_.focus_stops()) order.push_back(std::move(stop));
  if (sidebar_.interactive()) {
    // The list is one stop, on the row that had focus last (else the active one), followed by
    // that row's remove button.
    const auto& list = session_->connections();
    std::size_t row = session_->active_connection() ? session_->active_index() : 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
      std::string id = list[j].id.to_string();
      if (focus_ == ids::connection(id) || focus_ == ids::remove_connection(id)) row = j;
    }
    if (row < list.size()) {
      order.push_back(ids::connection(list[row].id.to_string()));
      if (!list[row].is_sample) order.push_back(ids::remove_connection(list[row].id.to_string()));
    }
    order.emplace_back("db.new-connection");
    // The tree is one stop too: the row that had focus, else the selected relation, else the top.
    auto stops = tree_stops();
    if (!stops.empty()) {
      std::string pick = stops.front().first;
      const auto& selected = session_->selected_table();
      for (const auto& [id, _] : stops) {
        if (id == focus_) {
          pick = id;
          break;
        }
        if (selected && id == ids::table(selected->schema, selected->table)) pick = id;
      }
      order.push_back(std::move(pick));
    }
    // In the narrow layout the open sidebar covers the views: Tab stays in it until Escape or the
    // toggle puts it away, so focus never lands on a control nobody can see.
    if (sidebar_.narrow().value_or(false)) return order;
  }
  // The tabs are one stop as well (Left and Right move along them): the focused tab, else the
  // active one.
  order.push_back(tabs_.focus_stop(focus_));
  switch (tab_) {
    case WorkspaceTab::Query:
      order.emplace_back("db.query.run");
      order.emplace_back("db.query.snippets");
      if (snippets_open_)
        for (std::size_t i = 0; i < kSnippets.size(); ++i) order.push_back(ids::snippet(i));
      order.emplace_back(kEditorId);
      order.emplace_back(QueryDivider::kId);
      for (std::size_t i = 0; i < result_set_hits_.size(); ++i) order.push_back(ids::result_set(i));
      if (session_->query_result())
        order.push_back(in_grid(focus_, kQueryGrid) ? focus_ : std::string(kQueryGrid));
      break;
    case WorkspaceTab::Data:
      if (session_->table_rows())
        order.push_back(in_grid(focus_, kDataGrid) ? focus_ : std::string(kDataGrid));
      break;
    case WorkspaceTab::Structure:
      if (session_->selected_structure()) order.emplace_back("db.structure.columns");
      break;
  }
  return order;
}

void DbClientApp::move_focus(Move move) {
  if (auto next = vesk_ui::focus::step(focus_order(), focused_id(), move)) focus_on(std::move(*next));
}

bool DbClientApp::handle_focus_key(const Event& e, vesk_ui::App& app) {
  if (e.kind != EventKind::KeyDown || !has_connections()) return false;
  const bool editing = tab_ == WorkspaceTab::Query && editor_.focused();
  // Control+Tab leaves any control; plain Tab leaves every one but the editor, which indents
  // with it unless an Escape just let it go.
  if (auto move = vesk_ui::focus::move_for_key(e, true)) {
    move_focus(*move);
    return true;
  }
  if (auto move = vesk_ui::focus::move_for_key(e)) {
    if (editing && *move == Move::Forward && !editor_releases_tab_) return false;
    move_focus(*move);
    return true;
  }
  if (!e.is_key(Key::Escape)) editor_releases_tab_ = false;
  if (editing || divider_.focused() || focus_.empty()) return false;

  if (ids::parse_connection(focus_) && move_in_list(e)) return true;
  if (ids::is_tree_row(focus_) && move_in_tree(e)) return true;
  if (auto next = tabs_.arrow(e, focus_)) {
    focus_on(std::move(*next));
    return true;
  }
  if (ids::parse_snippet(focus_) && move_in_snippets(e)) return true;
  if ((in_grid(focus_, kQueryGrid) || in_grid(focus_, kDataGrid)) && move_in_grid(e)) return true;
  if (focus_ == "db.structure.columns" && scroll_structure(e)) return true;
  if (vesk_ui::focus::is_activation(e)) {
    std::string id = focus_;
    bool narrow_tree = ids::parse_table(id) && sidebar_.narrow().value_or(false);
    bool done = perform_semantic_action(id, {vesk_ui::SemanticActionKind::Click, {}}, app);
    // A relation chosen in the narrow layout puts the sidebar away; focus goes to the view it shows.
    if (done && narrow_tree) focus_on(ids::tab(tab_));
    if (done && ids::parse_snippet(id)) focus_on(std::string(kEditorId));
    if (done && ids::parse_remove_connection(id)) focus_on("db.new-connection");
    return done;
  }
  return false;
}

bool DbClientApp::move_in_list(const Event& e) {
  const auto& list = session_->connections();
  std::string_view current = ids::parse_connection(focus_).value_or("");
  auto it = std::find_if(list.begin(), list.end(), [&](const ConnectionProfile& p) { return p.id.to_string() == current; });
  if (it == list.end()) return false;
  auto next = arrow_step(e, static_cast<std::size_t>(it - list.begin()), list.size());
  if (!next) return false;
  focus_on(ids::connection(list[*next].id.to_string()));
  return true;
}

bool DbClientApp::move_in_tree(const Event& e) {
  auto stops = tree_stops();
  auto it = std::find_if(stops.begin(), stops.end(), [&](const auto& s) { return s.first == focus_; });
  if (it == stops.end()) return false;
  auto at = static_cast<std::size_t>(it - stops.begin());
  const Catalog& catalog = session_->catalog();
  auto reveal = [&](std::size_t stop) {
    auto now = tree_stops();
    if (stop >= now.size()) return;
    schema_tree_.reveal_row(now[stop].second);
    focus_on(now[stop].first);
    relayout_regions();
  };
  if (auto next = arrow_step(e, at, stops.size())) {
    reveal(*next);
    return true;
  }
  if (e.kind != EventKind::KeyDown || !e.modifiers.none() || (e.key != Key::Left && e.key != Key::Right)) return false;
  const bool right = e.key == Key::Right;
  const TreeRow row = flatten_tree(catalog, schema_tree_.expansion())[it->second];
  const CatalogSchema& schema = catalog.schemas[row.schema];
  if (row.kind == TreeRowKind::Schema) {
    bool open = schema_tree_.is_expanded(schema.name);
    // Right opens a closed schema, then steps into it; Left closes an open one.
    if (right && !open) schema_tree_.toggle_schema(schema.name);
    else if (!right && open) schema_tree_.toggle_schema(schema.name);
    else if (right && at + 1 < stops.size() && ids::parse_table(stops[at + 1].first)) at += 1;
    reveal(at);
    return true;
  }
  const std::string& table = schema.tables[row.table].name;
  bool open = schema_tree_.expansion().table_expanded(schema.name, table);
  if (right != open) {
    schema_tree_.toggle_table(schema.name, table);  // Right shows the columns, Left hides them
  } else if (!right) {
    // Left on a closed relation goes up to its schema.
    while (at > 0 && !ids::parse_schema(stops[at].first)) --at;
  }
  reveal(at);
  return true;
}

bool DbClientApp::move_in_snippets(const Event& e) {
  if (!snippets_open_) return false;
  std::size_t at = ids::parse_snippet(focus_).value_or(0);
  auto next = arrow_step(e, at, kSnippets.size());
  if (!next) return false;
  focus_on(ids::snippet(*next));
  return true;
}

bool DbClientApp::move_in_grid(const Event& e) {
  const bool query = in_grid(focus_, kQueryGrid);
  std::string_view grid_id = query ? kQueryGrid : kDataGrid;
  ResultsGrid& grid = query ? query_grid_ : data_grid_;
  const auto& result = query ? session_->query_result() : session_->table_rows();
  if (!result || e.kind != EventKind::KeyDown || e.modifiers.command() || e.modifiers.alt) return false;
  const std::size_t rows = result->rows.size();
  const auto page = static_cast<std::int64_t>(std::max<std::size_t>(grid.visible_rows(), 1));
  // Left and Right walk the column headers (Enter sorts by the focused one); the other keys
  // scroll the rows.
  auto column = ids::parse_grid_column(focus_, grid_id);
  switch (e.key) {
    case Key::Right:
      if (result->columns.empty()) return false;
      focus_on(ids::grid_column(grid_id, column ? std::min(*column + 1, result->columns.size() - 1) : 0));
      return true;
    case Key::Left:
      focus_on(column && *column > 0 ? ids::grid_column(grid_id, *column - 1) : std::string(grid_id));
      return true;
    case Key::Down: grid.scroll_rows(1, rows); break;
    case Key::Up: grid.scroll_rows(-1, rows); break;
    case Key::PageDown: grid.scroll_rows(page, rows); break;
    case Key::PageUp: grid.scroll_rows(-page, rows); break;
    case Key::Home: grid.scroll_rows(-static_cast<std::int64_t>(rows), rows); break;
    case Key::End: grid.scroll_rows(static_cast<std::int64_t>(rows), rows); break;
    default: return false;
  }
  needs_repaint_ = true;
  return true;
}

bool DbClientApp::scroll_structure(const Event& e) {
  if (e.kind != EventKind::KeyDown || e.modifiers.command() || e.modifiers.alt) return false;
  // Lines as the wheel counts them: positive toward the top.
  double lines = 0;
  switch (e.key) {
    case Key::Up: lines = 1.0 / 3; break;
    case Key::Down: lines = -1.0 / 3; break;
    case Key::PageUp: lines = 3; break;
    case Key::PageDown: lines = -3; break;
    case Key::Home: lines = 1e6; break;
    case Key::End: lines = -1e6; break;
    default: return false;
  }
  structure_view_.scroll_lines(lines);
  needs_repaint_ = true;
  return true;
}

void DbClientApp::mark_focused(AccessNode& root) const {
  std::string id = focused_id();
  if (id.empty()) return;
  if (AccessNode* node = find_mutable(root, id)) node->with_state(State::Focused);
}

void DbClientApp::paint_focus_ring(vesk_ui::DrawContext& ctx) {
  if (!focus_visible_ || modals_.blocking() || !has_connections()) return;
  std::string id = focused_id();
  if (id.empty()) return;
  auto tree = accessibility();
  const AccessNode* node = tree ? tree->find(id) : nullptr;
  if (node == nullptr || node->bounds.is_empty()) return;
  switch (node->role) {
    // Small controls take the ring just outside them, as buttons do everywhere.
    case Role::Button:
    case Role::ToggleButton:
    case Role::Tab:
    case Role::MenuItem:
      if (!ids::parse_connection(id)) {
        vesk_ui::focus::paint_ring(ctx, node->bounds, 6);
        return;
      }
      [[fallthrough]];
    // Rows and panes fill their region: the ring goes inside, where nothing clips it.
    default: vesk_ui::focus::paint_ring(ctx, node->bounds.inset(3), 4);
  }
}

}  // namespace db_client
