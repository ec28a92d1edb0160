/*
 * Lays out and paints the query toolbar's Run/Stop button, the snippets button and the drop-down
 * snippets menu. layout_query_toolbar measures the labels and returns rectangles that the painters
 * and the owner's hit tests all share, so drawing and hit-testing agree. QueryToolbarLook carries
 * per-frame state such as hover, the open menu and Stop mode.
 */
#include "app/query_toolbar.h"

#include <algorithm>

#include "ui/workspace_colors.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

namespace db_client {

using vesk_ui::Color;
using vesk_ui::Point;
using vesk_ui::Rect;

namespace {
// Text sizes passed to both measure and draw_text, so measured and drawn labels match.
constexpr double kRunText = 13, kHintText = 12, kSnippetsText = 12.5, kMenuText = 12;

// Returns the top y that centres a height h in band. A band from y 6 to 34 with h 14 gives 13.
double centred(const Rect& band, double h) { return band.y0 + (band.height() - h) / 2; }
}  // namespace

std::string_view run_shortcut_hint() {
#ifdef __APPLE__
  return "⌘↵";
#else
  return "Ctrl+↵";
#endif
}

std::optional<std::size_t> QueryToolbarLayout::snippet_at(Point p) const {
  // Rejects points outside the menu's column before testing each item.
  if (p.x < menu.x0 || p.x >= menu.x0 + kSnippetsMenuWidth) return std::nullopt;
  for (std::size_t i = 0; i < kSnippets.size(); ++i)
    if (snippet_rect(i).contains(p)) return i;
  return std::nullopt;
}

Rect QueryToolbarLayout::snippet_rect(std::size_t i) const {
  // Items stack from the menu's top at a fixed height, so item i starts at menu.y0 + i *
  // kSnippetItemHeight.
  double y = menu.y0 + kSnippetItemHeight * static_cast<double>(i);
  return {menu.x0, y, menu.x0 + kSnippetsMenuWidth, y + kSnippetItemHeight};
}

QueryToolbarLayout layout_query_toolbar(vesk_ui::TextRenderer& text, Rect b) {
  QueryToolbarLayout l;
  // The button is wide enough for either Run or Stop with its hint, and at least 150, so its size
  // holds when the mode flips.
  double run_w = text.measure(kRunLabel, kRunText).width + text.measure(run_shortcut_hint(), kHintText).width + 44;
  double stop_w = text.measure(kStopLabel, kRunText).width + text.measure(kStopHint, kHintText).width + 44;
  double x0 = b.x0 + 10;
  l.run = {x0, b.y0 + 6, x0 + std::max({run_w, stop_w, 150.0}), b.y1 - 6};
  double sx = l.run.x1 + 8;
  double snippets_w = std::max(text.measure(kSnippetsLabel, kSnippetsText).width + 24, 110.0);
  l.snippets = {sx, l.run.y0, sx + snippets_w, l.run.y1};
  // The menu hangs 2 below the snippets button and is tall enough for every snippet.
  l.menu = {sx, l.snippets.y1 + 2, sx + kSnippetsMenuWidth,
            l.snippets.y1 + 2 + kSnippetItemHeight * static_cast<double>(kSnippets.size())};
  return l;
}

void paint_query_toolbar(vesk_ui::DrawContext& ctx, Rect toolbar, const QueryToolbarLayout& l,
                         const QueryToolbarLook& look) {
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto p = WorkspaceColors::from(ctx.theme);
  s.fill_rect(toolbar, p.background);

  // Run, or Stop while this window's statement is in flight: the danger colour says that
  // pressing it interrupts work rather than starting it.
  bool stop = look.mode == RunButtonMode::Stop;
  Color fill = stop ? (look.run_hovered ? Color::mix(c.danger, Color::white(), 0.15) : c.danger)
                    : (look.run_hovered ? c.accent_hover : c.accent);
  s.fill_rounded_rect(l.run, 6, fill);
  std::string_view label = stop ? kStopLabel : kRunLabel;
  std::string_view hint = stop ? kStopHint : run_shortcut_hint();
  vesk_ui::Size ls = ctx.text.measure(label, kRunText);
  ctx.text.draw_text(s, label, Color::white(), {l.run.x0 + 14, centred(l.run, ls.height)}, kRunText);
  vesk_ui::Size hs = ctx.text.measure(hint, kHintText);
  // The hint colour is derived from the fill, so it follows the switch between accent and danger.
  ctx.text.draw_text(s, hint, c.on_surface(fill), {l.run.x1 - 14 - hs.width, centred(l.run, hs.height)}, kHintText);

  bool lit = look.snippets_hovered || look.menu_open;
  vesk_ui::surface::card(s, l.snippets, 6, lit ? p.hover_fill : c.control_ground);
  vesk_ui::Size ss = ctx.text.measure(kSnippetsLabel, kSnippetsText);
  ctx.text.draw_text(s, kSnippetsLabel, c.text, {l.snippets.x0 + 12, centred(l.snippets, ss.height)}, kSnippetsText);
}

void paint_snippets_menu(vesk_ui::DrawContext& ctx, const QueryToolbarLayout& l, Point pointer) {
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto p = WorkspaceColors::from(ctx.theme);
  auto shell = vesk_ui::chrome::shell(ctx.theme);
  // The radius is capped at half the menu's shorter side so the corners cannot overlap on a short
  // menu.
  double radius = std::min(8.0, std::min(l.menu.width(), l.menu.height()) / 2);
  s.fill_rounded_rect(l.menu, radius, shell.panel_ground);
  auto edge = vesk_ui::surface::edge_outline(l.menu, 8);
  s.stroke_rounded_rect(edge.rect, edge.radius, shell.panel_border);
  auto hovered = l.snippet_at(pointer);
  for (std::size_t i = 0; i < kSnippets.size(); ++i) {
    Rect r = l.snippet_rect(i);
    // Lit inside the panel's rounded outline, as the platform's menus light their items.
    if (hovered == i) s.fill_rounded_rect(r.inset(3), 5, p.hover_fill);
    vesk_ui::Size ts = ctx.text.measure(kSnippets[i].label, kMenuText);
    ctx.text.draw_text(s, kSnippets[i].label, c.text, {r.x0 + 12, centred(r, ts.height)}, kMenuText);
  }
}

}  // namespace db_client
