// The top of the sidebar: the "CONNECTIONS" label, one row per saved connection (engine badge,
// name, location, status dot or, under the pointer, a remove button), the message shown when
// there are none and the "+  New connection" button. It lives with the window rather than with
// the schema tree because its rows are the session's saved connections and its presses become
// the window's operations (connect, remove, open the form). Painting returns the hit
// rectangles that the next press is tested against. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/profile.h"
#include "vesk_ui/geometry.h"

namespace vesk_ui {
class Scene;
class TextRenderer;
struct Theme;
}  // namespace vesk_ui

namespace db_client {

struct WorkspaceColors;

// Rows start this far below the sidebar's top, one every kConnectionPitch.
inline constexpr double kConnectionsTop = 32;
inline constexpr double kConnectionPitch = 44;
// What the list leaves below its New connection button for the schema tree (its header and a
// few rows) when there are more connections than fit.
inline constexpr double kTreeReserve = 170;

// The rows the sidebar has room for. Many saved connections would push the New connection button
// and the tree out of the window, so past what fits the list shows a window of its rows that
// the wheel and keyboard focus move.
struct ConnectionWindow {
  std::size_t count = 0;  // saved connections
  std::size_t first = 0;  // the first row shown
  std::size_t shown = 0;  // how many rows are shown
  bool scrolls() const { return shown < count; }
  bool shows(std::size_t index) const { return index >= first && index < first + shown; }
};
// `first` is clamped so that the window is full whenever it scrolls.
ConnectionWindow connection_window(vesk_ui::Rect sidebar, std::size_t count, std::size_t first = 0);
// The first row after scrolling by `rows` (positive: toward the end), clamped.
std::size_t scrolled_first(const ConnectionWindow& window, double rows);
// The first row that brings `index` into view with the least movement.
std::size_t first_showing(const ConnectionWindow& window, std::size_t index);

struct ConnectionListHits {
  std::vector<std::pair<std::size_t, vesk_ui::Rect>> rows;     // (connection index, row)
  std::vector<std::pair<std::size_t, vesk_ui::Rect>> removes;  // (connection index, remove button)
  vesk_ui::Rect new_connection;

  std::optional<std::size_t> row_at(vesk_ui::Point p) const;
  std::optional<std::size_t> remove_at(vesk_ui::Point p) const;
};

struct ConnectionListView {
  const std::vector<ConnectionProfile>* connections = nullptr;
  std::optional<std::size_t> active;
  std::optional<std::size_t> hovered;  // the row under the pointer at its last move
  vesk_ui::Point pointer{-1, -1};
  // A control painted over the sidebar (the narrow layout's toggle button); the label moves
  // right of it instead of running underneath.
  vesk_ui::Rect keep_clear;
  std::optional<std::size_t> focused;  // the row whose row or remove button has keyboard focus
  std::size_t first = 0;               // the first row shown, when the list scrolls
};

// The row's badge text: "lite", "pg" or "sql".
std::string_view engine_badge(EngineKind engine);

// Where the list puts things in a sidebar rectangle, painted or not (accessibility needs the
// places of buttons that only show under the pointer).
// A row outside the window lies above or below the list's area, where it is not painted.
vesk_ui::Rect connection_row_rect(vesk_ui::Rect sidebar, std::size_t index, std::size_t first = 0);
vesk_ui::Rect remove_button_rect(vesk_ui::Rect row);
vesk_ui::Rect new_connection_rect(vesk_ui::Rect sidebar, const ConnectionWindow& window);
// Where the shown rows are.
vesk_ui::Rect connection_rows_rect(vesk_ui::Rect sidebar, const ConnectionWindow& window);

// Paints inside `sidebar` (its fill and edge are the caller's).
ConnectionListHits paint_connection_list(vesk_ui::Scene& scene, vesk_ui::TextRenderer& text,
                                         const vesk_ui::Theme& theme, const WorkspaceColors& palette,
                                         vesk_ui::Rect sidebar, const ConnectionListView& view);

}  // namespace db_client
