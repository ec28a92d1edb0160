// FontContext: the one Pango set-up that every text path of the UI shares: one point per logical
// pixel, unhinted metrics and the same font families. TextRenderer's labels and the editing
// widgets' carets must measure alike, so both build their layouts here. Owned by whoever makes
// layouts (a TextRenderer, or the editing widgets' per-thread context); one thread only.
#pragma once

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontMap PangoFontMap;

namespace vesk_ui {

struct TextStyle;

class FontContext {
 public:
  FontContext();
  ~FontContext();
  FontContext(const FontContext&) = delete;
  FontContext& operator=(const FontContext&) = delete;

  // A new, empty layout in the style's font (family, size and weight); the caller owns it.
  PangoLayout* new_layout(const TextStyle& style) const;

 private:
  // A private font map keeps this context independent of other threads' Pango use.
  PangoFontMap* font_map_ = nullptr;
  PangoContext* context_ = nullptr;
};

}  // namespace vesk_ui
