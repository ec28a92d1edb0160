// TextRenderer: measures, draws and elides text through Pango. Text sizes are in points with one
// point per logical pixel. Laid-out texts are cached (least recently used first out), because the
// workspace measures and redraws the same labels every frame. One renderer per thread; the frame
// loop owns the UI thread's renderer.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vesk_ui/color.h"
#include "vesk_ui/font_context.h"
#include "vesk_ui/geometry.h"

namespace vesk_ui {

class Scene;

enum class FontWeight : unsigned char { Regular, Medium, Bold };
enum class FontFamily : unsigned char { Sans, Monospace };
// What a maximum width does to a text that is wider: wrap onto further lines, or cut it with "…".
enum class Overflow : unsigned char { Wrap, Ellipsize };

struct TextStyle {
  double size = 13.0;
  FontWeight weight = FontWeight::Regular;
  FontFamily family = FontFamily::Sans;
  Overflow overflow = Overflow::Wrap;

  TextStyle() = default;
  TextStyle(double points) : size(points) {}  // NOLINT: a bare size is the common case
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TextCacheStats {
  std::size_t hits = 0;
  std::size_t misses = 0;
  std::size_t entries = 0;
};

class TextRenderer {
 public:
  explicit TextRenderer(std::size_t cache_capacity = 4096);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // The size of the text's layout box (logical pixels). With a maximum width the text wraps or is
  // ellipsized to it, as the style says.
  Size measure(std::string_view text, const TextStyle& style = {},
               std::optional<double> max_width = std::nullopt);
  // Draws with the top-left corner of the layout box at `at`; returns the box's size.
  Size draw_text(Scene& scene, std::string_view text, Color color, Point at,
                 const TextStyle& style = {}, std::optional<double> max_width = std::nullopt);
  // The longest prefix of `text` that, followed by "…", fits in `max_width`; the text itself when it
  // fits whole; "…" alone (or nothing, when even that is too wide) for very small widths. Cuts only
  // between characters, never inside one.
  std::string elide_to_width(std::string_view text, double max_width, const TextStyle& style = {});
  // The height of one line of the style's font (the height of "Ag").
  double line_height(const TextStyle& style = {});

  TextCacheStats stats() const;
  void clear_cache();

 private:
  struct Key {
    std::string text;
    TextStyle style;
    double max_width;  // negative: none
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Entry {
    Key key;
    PangoLayout* layout;
    Size size;
  };
  Entry& lookup(std::string_view text, const TextStyle& style, std::optional<double> max_width);

  FontContext fonts_;
  std::size_t capacity_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

}  // namespace vesk_ui
