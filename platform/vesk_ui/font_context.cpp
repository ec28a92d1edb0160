#include "vesk_ui/font_context.h"

#include <pango/pangocairo.h>

#include "vesk_ui/text.h"

namespace vesk_ui {

namespace {

// Pango sizes are in points at the context's resolution; at 72 dpi one point is one logical pixel.
constexpr double kResolution = 72.0;

const char* family_name(FontFamily f) {
  return f == FontFamily::Monospace ? "Noto Sans Mono, DejaVu Sans Mono, monospace"
                                    : "Noto Sans, DejaVu Sans, sans-serif";
}

PangoWeight pango_weight(FontWeight w) {
  switch (w) {
    case FontWeight::Medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Bold: return PANGO_WEIGHT_BOLD;
    default: return PANGO_WEIGHT_NORMAL;
  }
}

}  // namespace

FontContext::FontContext() {
  font_map_ = pango_cairo_font_map_new();
  context_ = pango_font_map_create_context(font_map_);
  pango_cairo_context_set_resolution(context_, kResolution);
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted metrics keep a layout's size the same at every scale factor and transform, so one
  // cached layout serves every frame, measuring and drawing, and a caret measured on one layout
  // lands where the same text is drawn.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

FontContext::~FontContext() {
  g_object_unref(context_);
  g_object_unref(font_map_);
}

PangoLayout* FontContext::new_layout(const TextStyle& style) const {
  PangoLayout* layout = pango_layout_new(context_);
  PangoFontDescription* font = pango_font_description_from_string(family_name(style.family));
  pango_font_description_set_size(font, static_cast<gint>(style.size * PANGO_SCALE));
  pango_font_description_set_weight(font, pango_weight(style.weight));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

}  // namespace vesk_ui
