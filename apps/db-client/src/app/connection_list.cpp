/*
 * Paints the sidebar's list of connection profiles and returns the rects it drew so clicks can be
 * mapped back to profile indices. connection_window decides how many rows fit above the "New
 * connection" button and the tree's reserve, and which row comes first; the rect helpers derive
 * every row, remove button and button position from that same window, so painting and hit tests
 * line up. scrolled_first and first_showing give the caller a new first row for scrolling or for
 * keeping a row in view, to be passed back in the next view.
 */
#include "app/connection_list.h"

#include <algorithm>

#include "ui/display_name.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::Color;
using vesk_ui::Point;
using vesk_ui::Rect;

// The index is the profile's position in the whole list, not in the visible window; only rows
// painted last time are tested.
std::optional<std::size_t> ConnectionListHits::row_at(Point p) const {
  for (const auto& [index, rect] : rows)
    if (rect.contains(p)) return index;
  return std::nullopt;
}

// Holds only rows whose remove button was drawn, that is, hovered or focused rows that are not
// samples.
std::optional<std::size_t> ConnectionListHits::remove_at(Point p) const {
  for (const auto& [index, rect] : removes)
    if (rect.contains(p)) return index;
  return std::nullopt;
}

std::string_view engine_badge(EngineKind engine) {
  switch (engine) {
    case EngineKind::SQLite: return "lite";
    case EngineKind::PostgreSQL: return "pg";
    case EngineKind::MySQL: return "sql";
  }
  return "pg";
}

ConnectionWindow connection_window(Rect s, std::size_t count, std::size_t first) {
  // By default every row shows, starting at 0.
  ConnectionWindow w{count, 0, count};
  // Below the rows: the button (30) and the gap to the tree (16), then the tree's reserve.
  double room = s.height() - kConnectionsTop - 30 - 16 - kTreeReserve;
  // When all rows fit, `first` is ignored and the list does not scroll.
  if (kConnectionPitch * static_cast<double>(count) <= room) return w;
  // Otherwise as many whole rows as fit, at least one. Example: 10 profiles, room for 3.6 rows and
  // first 9: shown is 3 and first is cut to 7, so the window ends at the last row.
  w.shown = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(room, 0.0) / kConnectionPitch), 1, count);
  w.first = std::min(first, count - w.shown);
  return w;
}

std::size_t scrolled_first(const ConnectionWindow& w, double rows) {
  // `rows` is rounded to whole rows and the result kept in 0..count - shown. Example: first 2
  // scrolled by -3.6 gives 2 - 4 = -2, clamped to 0.
  double to = std::clamp(static_cast<double>(w.first) + std::round(rows), 0.0, static_cast<double>(w.count - w.shown));
  return static_cast<std::size_t>(to);
}

// Moves the window as little as needed. Example: first 0 and shown 3; index 5 gives 3, so rows 3
// to 5 show, while index 1 leaves first at 0.
std::size_t first_showing(const ConnectionWindow& w, std::size_t index) {
  if (index < w.first) return index;
  if (index >= w.first + w.shown) return index + 1 - w.shown;
  return w.first;
}

Rect connection_row_rect(Rect s, std::size_t index, std::size_t first) {
  // Offsets are relative to `first`, so rows above the window land above the list's top.
  double y = s.y0 + kConnectionsTop + kConnectionPitch * (static_cast<double>(index) - static_cast<double>(first));
  return {s.x0 + 8, y, s.x1 - 8, y + 40};
}

Rect remove_button_rect(Rect row) { return {row.x1 - 26, row.y0 + 4, row.x1 - 6, row.y0 + 24}; }

Rect new_connection_rect(Rect s, const ConnectionWindow& w) {
  // With no profiles the button moves down 52 to clear the two lines of empty-list text.
  double y = s.y0 + kConnectionsTop + kConnectionPitch * static_cast<double>(w.shown) + (w.count == 0 ? 52 : 0);
  return {s.x0 + 8, y, s.x1 - 8, y + 30};
}

Rect connection_rows_rect(Rect s, const ConnectionWindow& w) {
  double top = s.y0 + kConnectionsTop;
  // Covers only the rows shown, which is the track the scroll thumb runs in.
  return {s.x0, top, s.x1, top + kConnectionPitch * static_cast<double>(w.shown)};
}

namespace {

Color engine_color(EngineKind engine, const vesk_ui::Colors& c) {
  switch (engine) {
    case EngineKind::SQLite: return c.info;
    case EngineKind::PostgreSQL: return c.accent;
    case EngineKind::MySQL: return c.warning;
  }
  return c.accent;
}

Color status_color(const ConnectionProfile& p, const vesk_ui::Colors& c) {
  if (p.connected) return c.success;
  // A profile that is not connected is muted for SQLite and a warning colour for server engines.
  return p.engine == EngineKind::SQLite ? c.muted_text : c.warning;
}

}  // namespace

ConnectionListHits paint_connection_list(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text,
                                         const vesk_ui::Theme& theme, const WorkspaceColors& palette, Rect s,
                                         const ConnectionListView& view) {
  ConnectionListHits hits;
  const auto& c = theme.colors;
  const Color white = Color::white();
  scene.push_clip(s);
  vesk_ui::Size caption = text.measure("CONNECTIONS", 10);
  Rect label_box{s.x0 + 14, s.y0 + 14, s.x0 + 14 + caption.width, s.y0 + 14 + caption.height};
  double label_x = label_box.x0;
  // When the keep-clear rect overlaps the caption, the caption moves to 10 past that rect's right
  // edge.
  if (!view.keep_clear.intersect(label_box).is_empty()) label_x = view.keep_clear.x1 + 10;
  text.draw_text(scene, "CONNECTIONS", c.muted_text, {label_x, s.y0 + 14}, 10);

  static const std::vector<ConnectionProfile> kNone;
  // A null connection list is painted as an empty one.
  const auto& list = view.connections ? *view.connections : kNone;
  const ConnectionWindow window = connection_window(s, list.size(), view.first);
  for (std::size_t j = window.first; j < window.first + window.shown; ++j) {
    const ConnectionProfile& p = list[j];
    const Rect row = connection_row_rect(s, j, window.first);
    const double y = row.y0;
    hits.rows.emplace_back(j, row);
    // The active row's fill wins over the hover fill.
    if (view.active == j)
      scene.fill_rounded_rect(row, 6, palette.selected_fill);
    else if (view.hovered == j)
      scene.fill_rounded_rect(row, 6, palette.hover_fill);

    Rect badge{row.x0 + 8, y + 9, row.x0 + 38, y + 31};
    scene.fill_rounded_rect(badge, 5, engine_color(p.engine, c));
    text.draw_text(scene, engine_badge(p.engine), white, {row.x0 + 11, y + 13}, 10);

    // Name and location are elided to the row's width less 56 (the badge and the right-hand
    // marker), never below 0.
    double text_width = std::max(row.width() - 56, 0.0);
    text.draw_text(scene, text.elide_to_width(display_name(p.name), text_width, 13), c.text, {row.x0 + 46, y + 6}, 13);
    text.draw_text(scene, text.elide_to_width(location_text(p), text_width, 10.5), c.muted_text,
                   {row.x0 + 46, y + 22}, 10.5);

    // Keyboard focus shows the remove button as the pointer does, so that it can be seen when
    // Tab reaches it.
    if ((view.hovered == j || view.focused == j) && !p.is_sample) {
      Rect b = remove_button_rect(row);
      hits.removes.emplace_back(j, b);
      bool over = b.contains(view.pointer);
      if (over) scene.fill_rounded_rect(b, 5, palette.hover_fill);
      Color ink = over ? c.danger : c.muted_text;
      Point o = b.center();
      vesk_ui::StrokeStyle stroke{1.5};
      scene.line({o.x - 4, o.y - 4}, {o.x + 4, o.y + 4}, ink, stroke);
      scene.line({o.x + 4, o.y - 4}, {o.x - 4, o.y + 4}, ink, stroke);
    } else {
      scene.fill_circle({row.x1 - 12, y + 12}, 3.5, status_color(p, c));
    }
  }

  if (window.scrolls()) {
    // Where the window is in the whole list: a thin thumb along the rows' right edge.
    Rect area = connection_rows_rect(s, window);
    // Each profile gets an equal share of the track. Example: a track of 124, so 120 after the
    // 2-wide insets, with 10 profiles gives 12 each; with first 7 and 3 shown the thumb runs from
    // 86 to 122 below the track's top.
    double unit = (area.height() - 4) / static_cast<double>(window.count);
    double y0 = area.y0 + 2 + unit * static_cast<double>(window.first);
    scene.fill_rounded_rect({s.x1 - 5, y0, s.x1 - 2, y0 + unit * static_cast<double>(window.shown)}, 1.5,
                            c.muted_text.with_alpha(150));
  }

  // The empty-list text fills the space that new_connection_rect leaves when the count is 0.
  if (list.empty()) {
    const double y = s.y0 + kConnectionsTop;
    text.draw_text(scene, "No connections yet", c.text, {s.x0 + 14, y + 2}, 12.5);
    text.draw_text(scene, "Add one to get started.", c.muted_text, {s.x0 + 14, y + 22}, 11);
  }

  const Rect n = new_connection_rect(s, window);
  // The button is recorded even when there are no rows, so it can always be clicked.
  hits.new_connection = n;
  scene.fill_rounded_rect(n, 6, n.contains(view.pointer) ? c.accent_hover : c.accent);
  std::string_view label = "+  New connection";
  vesk_ui::Size ls = text.measure(label, 12);
  text.draw_text(scene, label, white, {n.x0 + 12, n.y0 + (n.height() - ls.height) / 2}, 12);
  scene.pop_clip();
  return hits;
}

}  // namespace db_client
