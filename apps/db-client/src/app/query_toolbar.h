// The query toolbar above the SQL editor: the Run button (which becomes Stop while a statement of
// this window runs) with its shortcut hint, the Snippets button and the snippets menu with the
// five sample statements. Layout turns the toolbar rectangle into the buttons' rectangles; paint
// reads them and the hover state and returns nothing. DbClientApp keeps the layout of the last
// paint for its hit tests. UI thread only (it measures and paints text).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "vesk_ui/geometry.h"
#include "vesk_ui/widget.h"

namespace db_client {

struct Snippet {
  std::string_view label;
  std::string_view sql;  // lines joined by single line feeds, no line feed at the end
};

// In menu order; written against the sample database.
inline constexpr std::array<Snippet, 5> kSnippets{{
    {"Top tracks by price",
     "SELECT name, unit_price, duration_ms\n"
     "FROM tracks\n"
     "ORDER BY unit_price DESC, name\n"
     "LIMIT 20;"},
    {"Albums with artist",
     "SELECT al.title AS album, ar.name AS artist, al.rating\n"
     "FROM albums al\n"
     "JOIN artists ar ON ar.artist_id = al.artist_id\n"
     "ORDER BY al.rating DESC;"},
    {"Revenue by customer",
     "SELECT c.first_name || ' ' || c.last_name AS customer,\n"
     "       COUNT(i.invoice_id) AS invoices,\n"
     "       ROUND(SUM(i.total), 2) AS spent\n"
     "FROM customers c\n"
     "LEFT JOIN invoices i ON i.customer_id = c.customer_id\n"
     "GROUP BY c.customer_id\n"
     "ORDER BY spent DESC;"},
    {"Catalog view",
     "SELECT track, artist, album, genre, unit_price\n"
     "FROM track_catalog\n"
     "ORDER BY artist, album\n"
     "LIMIT 50;"},
    {"Tracks per genre",
     "SELECT g.name AS genre, COUNT(*) AS tracks\n"
     "FROM tracks t\n"
     "JOIN genres g ON g.genre_id = t.genre_id\n"
     "GROUP BY g.genre_id\n"
     "ORDER BY tracks DESC;"},
}};

// What the first toolbar button does: run the editor text, or stop this window's statement.
enum class RunButtonMode : unsigned char { Run, Stop };

inline constexpr std::string_view kRunLabel = "▶  Run";
inline constexpr std::string_view kStopLabel = "■  Stop";
inline constexpr std::string_view kStopHint = "Esc";
inline constexpr std::string_view kSnippetsLabel = "Snippets ▾";
inline constexpr double kSnippetItemHeight = 28;
inline constexpr double kSnippetsMenuWidth = 240;

// The Run shortcut as this platform writes it: Control and Return here, Command on macOS.
std::string_view run_shortcut_hint();

struct QueryToolbarLayout {
  vesk_ui::Rect run;
  vesk_ui::Rect snippets;
  vesk_ui::Rect menu;  // where the snippets menu goes when open

  // The snippet under the pointer while the menu is open.
  std::optional<std::size_t> snippet_at(vesk_ui::Point p) const;
  vesk_ui::Rect snippet_rect(std::size_t i) const;
};

// The Run button keeps one width in both modes, so the Snippets button never jumps.
QueryToolbarLayout layout_query_toolbar(vesk_ui::TextRenderer& text, vesk_ui::Rect toolbar);

struct QueryToolbarLook {
  RunButtonMode mode = RunButtonMode::Run;
  bool run_hovered = false;
  bool snippets_hovered = false;
  bool menu_open = false;
};

// The toolbar ground and both buttons.
void paint_query_toolbar(vesk_ui::DrawContext& ctx, vesk_ui::Rect toolbar, const QueryToolbarLayout& layout,
                         const QueryToolbarLook& look);
// The open snippets menu; the item under the pointer is lit.
void paint_snippets_menu(vesk_ui::DrawContext& ctx, const QueryToolbarLayout& layout, vesk_ui::Point pointer);

}  // namespace db_client
