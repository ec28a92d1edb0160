/*
 * Turns the session into status words and tones, paints the status row, picks one store problem to
 * tell, and places and paints the status bubble. status_row_text(Session) narrows the
 * has_query_result flag and then delegates to the two-argument form. workspace_status_text builds
 * the one-line summary from the active connection, its catalog and the status kind.
 */
#include "app/status_display.h"

#include <algorithm>

#include <fmt/format.h>

#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/widgets/status_bubble.h"

namespace db_client {

using vesk_ui::Rect;

StatusRowText status_row_text(const SessionStatus& status, bool has_query_result) {
  using Kind = SessionStatus::Kind;
  switch (status.kind) {
    case Kind::None: return {"Ready", StatusTone::Muted};
    case Kind::Progress: return {status.text, StatusTone::Accent};
    case Kind::Success: return {status.text, StatusTone::Success};
    case Kind::Error:
      // With a result on screen the error says that the old result stays. For example, status "no
      // such table" gives "✕ Query failed — previous result remains visible: no such table".
      if (has_query_result)
        return {fmt::format("✕ Query failed — previous result remains visible: {}", status.text), StatusTone::Danger};
      return {fmt::format("✕ {}", status.text), StatusTone::Danger};
  }
  // Reached only for a kind value outside the four enumerators.
  return {"Ready", StatusTone::Muted};
}

StatusRowText status_row_text(const Session& session) {
  const SessionStatus& status = session.status();
  const auto& result = session.query_result();
  // A failure that the current result itself carries, matched by identical text, is not an earlier
  // result. In that case false is passed and the plain "✕ …" form is used.
  const bool told_by_result = result && result->failure_notice && status.kind == SessionStatus::Kind::Error &&
                              status.text == *result->failure_notice;
  StatusRowText row = status_row_text(status, result.has_value() && !told_by_result);
  if (session.in_transaction()) row.text += "  ·  In transaction";
  return row;
}

vesk_ui::Color tone_color(const vesk_ui::Colors& c, StatusTone tone) {
  switch (tone) {
    case StatusTone::Muted: return c.muted_text;
    case StatusTone::Accent: return c.accent;
    case StatusTone::Success: return c.success;
    case StatusTone::Danger: return c.danger;
  }
  return c.muted_text;
}

void paint_status_row(vesk_ui::DrawContext& ctx, Rect row, double x, const StatusRowText& text) {
  vesk_ui::TextStyle style(12);
  style.overflow = vesk_ui::Overflow::Ellipsize;
  // A server's error can be long; one line cut at the row's edge keeps the grid where it is.
  double max_w = std::max(0.0, row.x1 - 4 - x);
  vesk_ui::Size s = ctx.text.measure(text.text, style, max_w);
  // (row height − text height) / 2 centres the text: a 26 px row and 16 px of text put the text
  // box 5 px below the row's top.
  ctx.text.draw_text(ctx.scene, text.text, tone_color(ctx.theme.colors, text.tone),
                     {x, row.y0 + (row.height() - s.height) / 2}, style, max_w);
}

std::optional<std::string> store_problem_text(const std::vector<vesk_doc::StoreProblem>& problems) {
  using Kind = vesk_doc::StoreProblem::Kind;
  // The outer loop fixes the priority, so a NotSaved problem wins over any Unreadable one wherever
  // each sits in the vector. Within one kind, the first in the vector wins.
  for (Kind kind : {Kind::NotSaved, Kind::Unreadable, Kind::Conflict, Kind::Waiting, Kind::Damaged})
    for (const auto& problem : problems)
      if (problem.kind == kind) return problem.message();
  return std::nullopt;
}

std::size_t relation_count(const Catalog& catalog) {
  std::size_t n = 0;
  for (const auto& schema : catalog.schemas) n += schema.tables.size();
  return n;
}

std::string workspace_status_text(const Session& session) {
  std::string first = "No connection";
  // With no active connection the first part stays "No connection" and no relation count is
  // computed.
  if (const ConnectionProfile* active = session.active_connection())
    first = fmt::format("{}  ·  {}  ·  {} tables", active->name, engine_display_name(active->engine),
                        relation_count(session.catalog()));
  std::string_view second;
  const SessionStatus& status = session.status();
  switch (status.kind) {
    case SessionStatus::Kind::None: second = "ready"; break;
    case SessionStatus::Kind::Progress: second = "working…"; break;
    case SessionStatus::Kind::Success: second = status.text; break;
    case SessionStatus::Kind::Error: second = "error"; break;
  }
  return fmt::format("{}  ·  {}", first, second);
}

BubbleGeometry bubble_geometry(Rect b, vesk_ui::Size pill) {
  // The width is capped at the bounds' width less 24 (12 px each side) and never goes below 0;
  // bounds 200 wide and a 300 px pill give a 176 px pill.
  double w = std::min(pill.width, std::max(0.0, b.width() - 24));
  Rect p{b.x1 - 12 - w, b.y1 - 12 - pill.height, b.x1 - 12, b.y1 - 12};
  // The hover zone reaches 40 px left of and 24 px above the pill and runs to the bounds' right
  // and bottom edges.
  return {p, {p.x0 - 40, p.y0 - 24, b.x1, b.y1}};
}

void paint_status_bubble(vesk_ui::DrawContext& ctx, Rect pill, std::string_view text, double alpha) {
  if (alpha <= 0 || pill.is_empty()) return;
  // Drawing is clipped to the pill grown by 12 px sideways and 14 px up and down.
  ctx.scene.push_clip({pill.x0 - 12, pill.y0 - 14, pill.x1 + 12, pill.y1 + 14});
  // Alpha above 1 is capped, and the layer applies the fade to everything draw_pill paints. The
  // pops below undo the pushes in reverse order.
  ctx.scene.push_layer(std::min(alpha, 1.0));
  vesk_ui::StatusBubble::draw_pill(ctx, pill, text, kBubbleTextSize);
  ctx.scene.pop_layer();
  ctx.scene.pop_clip();
}

}  // namespace db_client
