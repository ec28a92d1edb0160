/*
 * Lays out text through Pango and keeps each layout in a least-recently-used cache keyed by text,
 * style and maximum width. Measuring, drawing, line height and elision all go through lookup, so a
 * label that is measured and then drawn in one frame is laid out once. The list holds entries in
 * order of use and the map points into the list; every insert and eviction updates both. The file
 * also sets default LeakSanitizer suppressions and options for sanitized builds.
 */
#include "vesk_ui/text.h"

#include <pango/pangocairo.h>

#include <functional>
#include <vector>

#include "vesk_ui/scene.h"

namespace vesk_ui {

std::size_t TextRenderer::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(k.text);
  // A hash-combine step: the golden-ratio constant and the two shifts spread each field's hash
  // across all bits of the running value.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<double>{}(k.style.size));
  // The three one-byte enums are packed four bits apart; each has at most three values, so their
  // fields never overlap.
  mix(static_cast<std::size_t>(k.style.weight) | (static_cast<std::size_t>(k.style.family) << 4) |
      (static_cast<std::size_t>(k.style.overflow) << 8));
  mix(std::hash<double>{}(k.max_width));
  return h;
}

// A capacity of zero becomes one, so the entry that lookup has just inserted is never evicted
// before it is returned.
TextRenderer::TextRenderer(std::size_t cache_capacity) : capacity_(cache_capacity == 0 ? 1 : cache_capacity) {}

TextRenderer::~TextRenderer() { clear_cache(); }

void TextRenderer::clear_cache() {
  // Each entry owns one reference to its layout, released here.
  for (auto& e : lru_) g_object_unref(e.layout);
  lru_.clear();
  index_.clear();
}

TextCacheStats TextRenderer::stats() const { return {hits_, misses_, lru_.size()}; }

TextRenderer::Entry& TextRenderer::lookup(std::string_view text, const TextStyle& style,
                                          std::optional<double> max_width) {
  // No width is stored as -1 and a negative width is clamped to 0, so "no width" can never equal a
  // real width in the key.
  Key key{std::string(text), style, max_width ? std::max(0.0, *max_width) : -1.0};
  if (auto it = index_.find(key); it != index_.end()) {
    ++hits_;
    // splice moves the hit to the front; the iterator stored in the map stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return *it->second;
  }
  ++misses_;
  PangoLayout* layout = fonts_.new_layout(style);
  pango_layout_set_text(layout, key.text.data(), static_cast<int>(key.text.size()));
  if (key.max_width >= 0) {
    // Pango widths are integer Pango units: 120.5 px becomes 120.5 × PANGO_SCALE (1024) = 123392.
    pango_layout_set_width(layout, static_cast<int>(key.max_width * PANGO_SCALE));
    if (style.overflow == Overflow::Ellipsize) {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout, -1);  // one line
    } else {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
  }
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  // Logical extents rather than ink extents, so the box includes line spacing and not just the
  // drawn glyphs.
  Size size{static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
  lru_.push_front(Entry{key, layout, size});
  // The entry copies the key first; only then is the key moved into the map.
  index_.emplace(std::move(key), lru_.begin());
  // Eviction takes entries from the back. The new entry is at the front and capacity is at least
  // one, so the returned reference is valid, but a reference from an earlier lookup may not
  // outlive a later one.
  while (lru_.size() > capacity_) {
    g_object_unref(lru_.back().layout);
    index_.erase(lru_.back().key);
    lru_.pop_back();
  }
  return lru_.front();
}

Size TextRenderer::measure(std::string_view text, const TextStyle& style, std::optional<double> max_width) {
  return lookup(text, style, max_width).size;
}

Size TextRenderer::draw_text(Scene& scene, std::string_view text, Color color, Point at,
                             const TextStyle& style, std::optional<double> max_width) {
  Entry& e = lookup(text, style, max_width);
  cairo_t* cr = scene.cairo();
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
  cairo_move_to(cr, at.x, at.y);
  pango_cairo_show_layout(cr, e.layout);
  cairo_restore(cr);
  return e.size;
}

double TextRenderer::line_height(const TextStyle& style) {
  TextStyle plain = style;
  plain.overflow = Overflow::Wrap;
  // Without a width, overflow changes nothing in the layout, so forcing Wrap lets every overflow
  // setting share one cache entry.
  return measure("Ag", plain).height;
}

std::string TextRenderer::elide_to_width(std::string_view text, double max_width, const TextStyle& style) {
  TextStyle plain = style;
  plain.overflow = Overflow::Wrap;
  // Measured without a width, so the text's full natural width is compared.
  if (measure(text, plain).width <= max_width) return std::string(text);
  static constexpr std::string_view ellipsis = "…";
  if (measure(ellipsis, plain).width > max_width) return {};
  // Binary search over character boundaries: a longer prefix is never narrower.
  std::vector<std::size_t> bounds;
  // Byte offsets where a character starts (any byte other than a 10xxxxxx continuation byte).
  // Offset 0 is left out because it is the empty prefix.
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
  std::size_t lo = 0, hi = bounds.size();  // answer: the first `lo` boundaries fit
  std::string candidate;
  while (lo < hi) {
    // Rounds mid up so that lo = mid always moves forward: with lo 2 and hi 3, mid is 3.
    std::size_t mid = lo + (hi - lo + 1) / 2;
    candidate.assign(text.substr(0, bounds[mid - 1]));
    candidate.append(ellipsis);
    if (measure(candidate, plain).width <= max_width) lo = mid;
    else hi = mid - 1;
  }
  // When lo is 0, no prefix fits beside the ellipsis and the result is "…" alone.
  std::string result(text.substr(0, lo == 0 ? 0 : bounds[lo - 1]));
  // Trailing spaces before the ellipsis read as a gap, not as text.
  while (!result.empty() && result.back() == ' ') result.pop_back();
  result.append(ellipsis);
  return result;
}

}  // namespace vesk_ui

// Fontconfig keeps its configuration and font cache for the life of the process and frees them
// only in FcFini, which Pango never calls; D-Bus (loaded by SDL for the screensaver and input
// methods) keeps its connection buffers the same way. LeakSanitizer would report both on every
// exit of every sanitized build.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  // Newline-separated rules; each one silences leaks whose allocation stack passes through the
  // named library.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
// Stops the sanitizer from printing the list of suppressions it matched when the process exits.
extern "C" __attribute__((weak, used)) const char* __lsan_default_options() { return "print_suppressions=0"; }
