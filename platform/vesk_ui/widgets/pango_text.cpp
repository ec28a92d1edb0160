/*
 * Builds Pango layouts from a per-thread FontContext and answers geometry questions about them in
 * pixels, converting from Pango units with px. Byte offsets into the layout's UTF-8 text are
 * shared by caret_rect, hit_index and range_rects. Layouts from make are owned by PangoLayoutPtr,
 * whose deleter drops the GObject reference.
 */
#include "vesk_ui/widgets/pango_text.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "vesk_ui/font_context.h"
#include "vesk_ui/scene.h"

namespace vesk_ui::pango_text {

namespace {

// The editing widgets' layouts come from the same set-up as TextRenderer's, so their carets and
// hit tests agree with the labels drawn beside them.
const FontContext& fonts() {
  // Created on first use in each thread and shared by every later call on that thread.
  thread_local FontContext ctx;
  return ctx;
}

// Pango units are PANGO_SCALE (1024) per pixel: 12288 units give 12.
double px(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

}  // namespace

void LayoutUnref::operator()(PangoLayout* l) const {
  if (l) g_object_unref(l);
}

PangoLayoutPtr make(std::string_view text, const TextStyle& style, std::optional<double> wrap_width,
                    const std::vector<ColorRun>& runs) {
  PangoLayout* layout = fonts().new_layout(style);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (wrap_width) {
    // Clamped to at least one pixel, so a zero or negative width still gives a positive wrap
    // width.
    pango_layout_set_width(layout, static_cast<int>(std::max(1.0, *wrap_width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  if (!runs.empty()) {
    PangoAttrList* attrs = pango_attr_list_new();
    for (const ColorRun& r : runs) {
      // Each channel is scaled by 257, so 255 becomes 65535, Pango's full 16-bit intensity.
      PangoAttribute* a = pango_attr_foreground_new(static_cast<guint16>(r.color.r * 257),
                                                    static_cast<guint16>(r.color.g * 257),
                                                    static_cast<guint16>(r.color.b * 257));
      a->start_index = static_cast<guint>(r.begin);
      a->end_index = static_cast<guint>(r.end);
      pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list, so this one can be dropped.
    pango_attr_list_unref(attrs);
  }
  return PangoLayoutPtr(layout);
}

Size size(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {px(logical.width), px(logical.height)};
}

Rect caret_rect(PangoLayout* layout, std::size_t index) {
  PangoRectangle strong;
  // Only the strong cursor is taken; its x is used for both edges, which gives a zero-width
  // rectangle.
  pango_layout_get_cursor_pos(layout, static_cast<int>(index), &strong, nullptr);
  return {px(strong.x), px(strong.y), px(strong.x), px(strong.y + strong.height)};
}

std::size_t hit_index(PangoLayout* layout, Point p) {
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout, static_cast<int>(p.x * PANGO_SCALE), static_cast<int>(p.y * PANGO_SCALE),
                           &index, &trailing);
  const char* text = pango_layout_get_text(layout);
  std::size_t len = std::char_traits<char>::length(text);
  // Continuation bytes match 10xxxxxx, so the loop never stops inside a character: the trailing
  // half of a two-byte letter at byte 3 gives 5.
  std::size_t at = static_cast<std::size_t>(index);
  // `trailing` counts characters past the hit one: step over them whole.
  for (int i = 0; i < trailing && at < len; ++i) {
    ++at;
    while (at < len && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  // A wrapped row's end is reported past the space that wrapped it; keep the caret on the row.
  return std::min(at, len);
}

std::vector<Rect> range_rects(PangoLayout* layout, std::size_t begin, std::size_t end) {
  std::vector<Rect> out;
  // Walks every line; a line counts when it overlaps [begin, end), and the range is clipped to the
  // line's byte span before Pango is asked for x ranges.
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    std::size_t lb = static_cast<std::size_t>(line->start_index);
    std::size_t le = lb + static_cast<std::size_t>(line->length);
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    if (end > lb && begin <= le) {
      int* ranges = nullptr;
      int n = 0;
      pango_layout_line_get_x_ranges(line, static_cast<int>(std::max(begin, lb)), static_cast<int>(std::min(end, le)),
                                     &ranges, &n);
      for (int i = 0; i < n; ++i) out.push_back({px(ranges[2 * i]), px(y0), px(ranges[2 * i + 1]), px(y1)});
      // Pango allocates the ranges array, and it is freed for every line that asked for one.
      g_free(ranges);
    }
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

int row_count(PangoLayout* layout) { return pango_layout_get_line_count(layout); }

void draw(Scene& scene, PangoLayout* layout, Point at, Color color) {
  cairo_t* cr = scene.cairo();
  cairo_save(cr);
  // save and restore keep the colour and the current point from leaking into later scene drawing.
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
  cairo_move_to(cr, at.x, at.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

}  // namespace vesk_ui::pango_text
