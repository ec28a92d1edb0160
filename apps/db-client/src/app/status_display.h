// What the workspace says about its state: the status row under the SQL editor (the session's
// status in words and colour), the one-line status text (connection, engine, relation count and
// the status in a word), the status bubble that repeats it at the bottom right, and the shared
// workspace's own trouble (changes not saved, a damaged file) told there. Texts are pure
// functions of the session; geometry and painting take a rectangle and return nothing. UI thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "engine/result.h"
#include "session/session.h"
#include "session/status.h"
#include "vesk_doc/persist.h"
#include "vesk_ui/color.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widget.h"

namespace db_client {

enum class StatusTone : unsigned char { Muted, Accent, Success, Danger };

struct StatusRowText {
  std::string text;
  StatusTone tone = StatusTone::Muted;
  bool operator==(const StatusRowText&) const = default;
};

// The status row: "Ready", the progress or success text, or the error, which says that the
// previous result stays on screen when there is one.
StatusRowText status_row_text(const SessionStatus& status, bool has_query_result);
// The session's status row: as above, where a failure the current result itself tells (a COMMIT
// that rolled back) is not an earlier result left on screen, and "In transaction" follows while
// the user's transaction is open.
StatusRowText status_row_text(const Session& session);
vesk_ui::Color tone_color(const vesk_ui::Colors& colors, StatusTone tone);
// At `x`, 12 pt, vertically centred in `row`, cut with "…" at the row's right edge.
void paint_status_row(vesk_ui::DrawContext& ctx, vesk_ui::Rect row, double x, const StatusRowText& text);

// The store problem the window tells, the gravest first: changes not reaching the disk, then a
// folder that cannot be read, then a damaged file; none when the store has none.
std::optional<std::string> store_problem_text(const std::vector<vesk_doc::StoreProblem>& problems);

// Tables and views over every schema.
std::size_t relation_count(const Catalog& catalog);
// "Sample · chinook  ·  SQLite  ·  11 tables  ·  ready", or "No connection  ·  ready".
std::string workspace_status_text(const Session& session);

inline constexpr double kBubbleTextSize = 11.5;

struct BubbleGeometry {
  vesk_ui::Rect pill;        // bottom-right corner 12 px inside the workspace's
  vesk_ui::Rect hover_zone;  // the pill and the room above and left of it, to the window's edges
};
// `pill` is the pill's natural size; it never grows wider than the workspace leaves room for.
BubbleGeometry bubble_geometry(vesk_ui::Rect bounds, vesk_ui::Size pill);
// Paints the pill at `alpha` (nothing at 0).
void paint_status_bubble(vesk_ui::DrawContext& ctx, vesk_ui::Rect pill, std::string_view text, double alpha);

}  // namespace db_client
