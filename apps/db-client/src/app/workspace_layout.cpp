/*
 * Computes the workspace metrics, runs the sidebar's show-and-hide state, and divides the window
 * into regions. SidebarState combines the override, the narrow flag from observe_width and the
 * wide preference into a target, and step() moves the flap animation toward it. layout_regions
 * then uses the flap's reveal and slide, passed in RegionInput, to place the sidebar and the
 * current tab's views. The data caption and failure texts read the session for the data view.
 */
#include "app/workspace_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "app/connection_list.h"
#include "app/query_height.h"

namespace db_client {

using vesk_ui::Rect;

WorkspaceMetrics compute_metrics(float control_spacing, double t13, double t12) {
  WorkspaceMetrics m;
  // Each metric is the larger of a text-derived size and a floor: control spacing 8 and t13 16
  // give max(16 + 16 + 12, 38) = 44.
  m.header = std::max(2.0 * static_cast<double>(control_spacing) + t13 + 12, 38.0);
  m.toolbar = std::max(t13 + 22, 40.0);
  m.status_row = std::max(t12 + 10, 26.0);
  m.button = std::max(m.header - 12, 26.0);
  m.inset = 6;
  return m;
}

double SidebarState::target() const {
  // An explicit override wins outright. Otherwise a narrow layout hides the sidebar and a wide one
  // follows the preference; before any width is seen, the layout counts as wide.
  if (override_ != SidebarOverride::Automatic) return override_ == SidebarOverride::Shown ? 1.0 : 0.0;
  bool narrow = narrow_.value_or(false);
  if (narrow) return 0.0;
  return wide_preference_ ? 1.0 : 0.0;
}

bool SidebarState::settled() const { return std::abs(progress() - target()) < 0.001; }

void SidebarState::observe_width(double width) {
  bool narrow = is_narrow_width(width);
  // On the first width the flap jumps straight to the target, so the first frame does not animate
  // in from the default.
  if (!narrow_) {
    narrow_ = narrow;
    flap_.set_progress(target());
  } else if (*narrow_ != narrow) {
    narrow_ = narrow;
    override_ = SidebarOverride::Automatic;
  }
}

void SidebarState::step(vesk_ui::Instant now) {
  double dt = 0;
  // dt is the seconds since the last step, capped at 0.1 so a long pause cannot jump the
  // animation; a negative gap counts as 0 below.
  if (last_frame_) dt = std::min(std::chrono::duration<double>(now - *last_frame_).count(), 0.1);
  last_frame_ = now;
  flap_.step_toward(target(), std::max(dt, 0.0));
}

void SidebarState::flip() {
  // Reads the target, not the reveal, so two quick flips during an animation alternate the choice.
  bool visible = target() > 0.5;
  override_ = visible ? SidebarOverride::Hidden : SidebarOverride::Shown;
}

bool SidebarState::interactive() const {
  // When narrow, only an explicit Shown counts, even while the sidebar is still sliding. When wide
  // or before any width is seen, the sidebar is interactive past half reveal.
  if (narrow_.value_or(false)) return override_ == SidebarOverride::Shown;
  return reveal() > 0.5;
}

Regions layout_regions(const RegionInput& in) {
  Regions r;
  const Rect& b = in.bounds;
  const WorkspaceMetrics& m = in.metrics;
  double w = b.width();
  // The sidebar is never wider than the window.
  double s = std::min(w, kSidebarWidth);
  if (!is_narrow_width(w)) {
    // Wide: the sidebar's width scales with reveal and pushes main aside; reveal 0.5 gives a 134
    // px sidebar.
    r.sidebar = {b.x0, b.y0, b.x0 + s * in.reveal, b.y1};
    r.main = {r.sidebar.x1, b.y0, b.x1, b.y1};
  } else {
    r.main = b;
    // Narrow: main keeps the full bounds and a full-width sidebar slides in from the left,
    // starting 268 px left of b.x0 at slide 0. A scrim covers the window while reveal is above
    // 0.001.
    double x0 = b.x0 - s * (1 - in.slide);
    r.sidebar = {x0, b.y0, x0 + s, b.y1};
    if (in.reveal > 0.001) r.scrim = b;
  }
  // Under the connections (as many rows as the sidebar has room for), their button and a gap.
  double tree_top = new_connection_rect(r.sidebar, connection_window(r.sidebar, in.connection_count)).y1 + 16;
  r.schema_tree = {r.sidebar.x0, tree_top, r.sidebar.x1, r.sidebar.y1};

  r.header = {r.main.x0, r.main.y0, r.main.x1, r.main.y0 + m.header};
  r.toolbar = {r.main.x0, r.header.y1, r.main.x1, r.header.y1 + m.toolbar};
  double top = r.toolbar.y1;
  double x0 = r.main.x0 + 8, x1 = r.main.x1 - 8;
  if (in.tab == WorkspaceTab::Data) {
    r.data_grid = {x0, top, x1, r.main.y1 - 8};
  } else if (in.tab == WorkspaceTab::Structure) {
    // The structure view has no toolbar: it starts under the header.
    r.structure = {x0, r.header.y1 + 8, x1, std::max(r.main.y1 - 8, r.header.y1 + 8)};
  } else if (in.tab == WorkspaceTab::Query) {
    double line = in.editor_line_height;
    // The height the editor may take: what is left under the toolbar after the 10 px divider, the
    // status row, 56 px kept for the results grid and the 8 px bottom margin, never below 0.
    double avail = std::max(r.main.y1 - top - 10 - m.status_row - 56 - 8, 0.0);
    double h = clamp_editor_height(in.manual_editor_height, in.editor_content_height, line, avail);
    r.editor_height = h;
    // Automatic while the user has set no height.
    r.editor_height_automatic = !in.manual_editor_height.has_value();
    r.editor = {x0, top, x1, top + h};
    r.divider = {x0, r.editor.y1, x1, r.editor.y1 + 10};
    r.status_row = {x0, r.divider.y1, x1, r.divider.y1 + m.status_row};
    // The max keeps the grid from inverting when the window is too short.
    r.results_grid = {x0, r.status_row.y1, x1, std::max(r.main.y1 - 8, r.status_row.y1)};
  }
  return r;
}

// Width 1000 at reveal 1 hides the toggle, the same width at reveal 0.9 shows it, and any width
// below 820 shows it.
bool toggle_shown(double width, double reveal) { return is_narrow_width(width) || reveal < 0.999; }

Rect toggle_rect(const Regions& regions, const WorkspaceMetrics& m) {
  double x0 = regions.main.x0 + 10;
  // Centred vertically in the header: header 44 and button 32 give y0 = main.y0 + 6.
  double y0 = regions.main.y0 + (m.header - m.button) / 2;
  return {x0, y0, x0 + m.button, y0 + m.button};
}

std::optional<std::string> data_failure(const Session& session) {
  // Gives a text only when a table is selected, no page of rows arrived and the status is an
  // error.
  if (!session.selected_table() || session.table_rows() || session.status().kind != SessionStatus::Kind::Error)
    return std::nullopt;
  return "✕ " + session.status().text;
}

std::optional<std::string> data_caption(const Session& session) {
  const auto& selected = session.selected_table();
  const auto& rows = session.table_rows();
  if (!selected || !rows) return std::nullopt;
  std::int64_t total = 0;
  bool found = false;
  for (const auto& schema : session.catalog().schemas) {
    // Both the schema name and the table name must match; once a match is found, the remaining
    // entries are skipped.
    if (found || schema.name != selected->schema) continue;
    for (const auto& table : schema.tables)
      if (!found && table.name == selected->table) {
        // An unknown row count counts as 0, and a negative total is treated as 0 below.
        total = table.row_count.value_or(0);
        found = true;
      }
  }
  std::uint64_t offset = session.page_offset();
  std::uint64_t total_u = total > 0 ? static_cast<std::uint64_t>(total) : 0;
  // The last row is capped at the total: offset 100, 50 rows and a total of 120 give "rows 101–120
  // of 120".
  std::uint64_t last = std::min<std::uint64_t>(total_u, offset + rows->rows.size());
  return fmt::format("{}.{}   ·   rows {}–{} of {}", selected->schema, selected->table, offset + 1, last, total_u);
}

}  // namespace db_client
