// Direct Pango layouts for the editing widgets, which need what TextRenderer deliberately hides:
// caret positions, hit testing inside a line, selection ranges per wrapped row and coloured runs.
// Layouts come from one FontContext per thread (the UI thread in practice), set up like
// TextRenderer's; they are owned by the caller through PangoLayoutPtr.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk_ui/color.h"
#include "vesk_ui/geometry.h"
#include "vesk_ui/text.h"

typedef struct _PangoLayout PangoLayout;

namespace vesk_ui::pango_text {

struct LayoutUnref {
  void operator()(PangoLayout* l) const;
};
using PangoLayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

// A coloured run in byte offsets of the layout's text.
struct ColorRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  Color color;
};

// A layout of `text` in the style's font; with a wrap width the text wraps (at words, or inside
// a word that is wider than the line).
PangoLayoutPtr make(std::string_view text, const TextStyle& style, std::optional<double> wrap_width = std::nullopt,
                    const std::vector<ColorRun>& runs = {});
Size size(PangoLayout* layout);
// The caret rectangle (zero width) before byte `index`, relative to the layout's origin.
Rect caret_rect(PangoLayout* layout, std::size_t index);
// The byte offset nearest to `p` (relative to the layout's origin); a click right of a row's
// end lands at that row's end.
std::size_t hit_index(PangoLayout* layout, Point p);
// The rectangles that cover bytes [begin, end), one per wrapped row touched.
std::vector<Rect> range_rects(PangoLayout* layout, std::size_t begin, std::size_t end);
// Number of wrapped rows.
int row_count(PangoLayout* layout);
// Paints the layout with its top-left corner at `at` in the scene's current user space.
void draw(Scene& scene, PangoLayout* layout, Point at, Color color);

}  // namespace vesk_ui::pango_text
