/*
 * Keeps a one-line field's value, caret and selection, and turns pointer, key, text and
 * accessibility events into edits of it. The caret and the anchor are byte offsets into the real
 * text. When the field is masked they are mapped to and from the bullet string, which is what is
 * laid out, hit-tested and drawn. Every user edit goes through replace_selection, which cleans the
 * text, checks it, writes it to local state and raises the changed flag. After edits and caret
 * moves, keep_caret_visible shifts scroll_x_ so that draw shows the caret. Key presses are matched
 * by text_keys and come back in through the EditableText overrides.
 */
#include "vesk_ui/widgets/text_input.h"

#include <algorithm>

#include "vesk_base/utf8.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/pango_text.h"
#include "vesk_ui/widgets/text_ops.h"

namespace vesk_ui {

namespace {

constexpr std::string_view kBullet = "•";

// Single line: line breaks and tabs in pasted text become spaces, other control characters go.
std::string single_line(std::string_view s) {
  // For example, "a\tb\r\n" becomes "a b ": the tab and the line feed turn into spaces, and the
  // carriage return is dropped.
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n' || c == '\t') out += ' ';
    else if (c == '\r' || c < 0x20 || c == 0x7f) continue;
    else out += ch;
  }
  return out;
}



}  // namespace

TextInput::TextInput(LocalState& state, std::string key, TextInputOptions options)
    : state_(state), key_(std::move(key)), options_(std::move(options)) {
  // The key is marked before the value is first read or stored under it.
  if (options_.secret) state_.mark_secret(key_);
  text_ = state_.get_or(key_, options_.initial);
  // Caret and anchor both start at the end, so there is no selection.
  caret_ = anchor_ = text_.size();
}

void TextInput::set_accessible(std::string label, std::string semantic_id) {
  options_.label = std::move(label);
  options_.semantic_id = std::move(semantic_id);
}

void TextInput::set_text(std::string_view text) {
  std::string clean = single_line(text);
  // If the cleaned text is not valid UTF-8, the call is ignored and the old value stays.
  if (!vesk_base::utf8::valid(clean)) return;
  text_ = std::move(clean);
  caret_ = anchor_ = text_.size();
  // The changed flag is not raised here, so take_changed reports only edits made through the field
  // itself.
  store();
  keep_caret_visible();
}

void TextInput::store() { state_.set(key_, text_); }

void TextInput::keep_caret_visible() {
  // The caret is kept between scroll_x_ and scroll_x_ + avail - 2. For example, with avail 100 and
  // the caret at 150, a scroll of 0 becomes 52.
  double avail = std::max(0.0, bounds_.width() - 2 * kInset);
  auto layout = pango_text::make(display(), TextStyle(options_.text_size));
  double caret = pango_text::caret_rect(layout.get(), to_display(caret_)).x0;
  double full = pango_text::size(layout.get()).width;
  scroll_x_ = std::clamp(scroll_x_, std::max(0.0, caret - avail + 2), std::max(0.0, caret));
  // The second bound stops the view from scrolling past the end of the text, so no empty space
  // opens on the right.
  scroll_x_ = std::min(scroll_x_, std::max(0.0, full - avail + 2));
}

void TextInput::set_focused(bool focused) {
  focused_ = focused;
  if (!focused) {
    // Setting the anchor to the caret collapses the selection but keeps the caret where it was.
    anchor_ = caret_;
    dragging_ = false;
  }
}

void TextInput::select(std::size_t anchor, std::size_t caret) {
  // Both ends snap back to a character boundary, so offsets from outside never split a UTF-8
  // sequence.
  anchor_ = text_ops::snap(text_, anchor);
  caret_ = text_ops::snap(text_, caret);
}

// Reads the flag and clears it, so each change is reported once.
bool TextInput::take_changed() { return std::exchange(changed_, false); }

std::string TextInput::display() const {
  if (!options_.masked) return text_;
  std::string out;
  for (std::size_t i = 0, n = vesk_base::utf8::count_scalars(text_); i < n; ++i) out += kBullet;
  return out;
}

std::size_t TextInput::to_display(std::size_t pos) const {
  if (!options_.masked) return pos;
  // For example, byte 4 of "abcd" is four scalars in, which is 4 * kBullet.size() bytes into the
  // bullets.
  return vesk_base::utf8::count_scalars(std::string_view(text_).substr(0, pos)) * kBullet.size();
}

std::size_t TextInput::from_display(std::size_t pos) const {
  if (!options_.masked) return pos;
  // Whole bullets before pos give a count of characters, which is then walked forward in the real
  // text and stops at its end.
  std::size_t chars = pos / kBullet.size(), at = 0;
  for (std::size_t i = 0; i < chars && at < text_.size(); ++i) at = text_ops::next_char(text_, at);
  return at;
}

std::size_t TextInput::hit(Point p) const {
  auto layout = pango_text::make(display(), TextStyle(options_.text_size));
  // This turns the window x into layout x by taking off the field's left edge and the inset and
  // adding the scroll. The y of 1 keeps the hit on the only line.
  double x = p.x - bounds_.x0 - kInset + scroll_x_;
  return from_display(pango_text::hit_index(layout.get(), {x, 1}));
}

void TextInput::replace_selection(std::string_view ins) {
  std::string clean = single_line(ins);
  if (!vesk_base::utf8::valid(clean)) return;
  std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  // An empty insert with no selection does nothing, so it neither raises the changed flag nor
  // stores.
  if (a == b && clean.empty()) return;
  text_.replace(a, b - a, clean);
  // For example, "hello" with the selection [1, 3) and the insert "X" becomes "hXlo", and the
  // caret lands at 2.
  caret_ = anchor_ = a + clean.size();
  changed_ = true;
  store();
}

void TextInput::delete_range(std::size_t from, std::size_t to) {
  // The ends go in as anchor and caret. replace_selection takes their minimum, so the caret lands
  // at `from`.
  select(from, to);
  replace_selection("");
}

// In a masked field word steps would tell where the spaces are; they go to the ends instead.
std::size_t TextInput::word_start_before(std::size_t pos) const {
  return options_.masked ? 0 : text_ops::prev_word_start(text_, pos);
}

std::size_t TextInput::word_end_after(std::size_t pos) const {
  return options_.masked ? text_.size() : text_ops::next_word_end(text_, pos);
}

bool TextInput::handle_event(const Event& e, App& app) {
  switch (e.kind) {
    case EventKind::PointerDown: {
      // A press outside the field, or with a button other than the primary, is left for other
      // widgets.
      if (!bounds_.contains(e.position) || e.button != PointerButton::Primary) return false;
      focused_ = true;
      std::size_t at = hit(e.position);
      // A double click selects the word under the pointer. A masked field selects everything
      // instead, so it gives no hint of where the spaces are.
      if (e.click_count >= 2) {
        if (options_.masked) select(0, text_.size());
        else {
          auto w = text_ops::word_at(text_, at);
          select(w.begin, w.end);
        }
      } else {
        caret_ = at;
        // A Shift-click keeps the old anchor and so extends the selection to the click.
        if (!e.modifiers.shift) anchor_ = at;
        dragging_ = true;
      }
      return true;
    }
    case EventKind::PointerMove:
      // Moves are taken only while a drag that began in this field is going on, even when the
      // pointer has left the bounds.
      if (!dragging_) return false;
      caret_ = hit(e.position);
      keep_caret_visible();
      return true;
    case EventKind::PointerUp:
      if (!dragging_) return false;
      dragging_ = false;
      return true;
    case EventKind::KeyDown: {
      if (!focused_) return false;
      // The field has one line, so bindings that need lines never match. An unbound or unperformed
      // key returns false and goes on to the parent.
      auto binding = text_keys::binding_for(e, false);
      if (!binding || !text_keys::perform(*binding, *this, app)) return false;
      keep_caret_visible();
      return true;
    }
    case EventKind::TextInput:
      if (!focused_) return false;
      replace_selection(e.text);
      keep_caret_visible();
      return true;
    default: return false;
  }
}

void TextInput::draw(DrawContext& ctx) {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  Rect r = bounds_;
  if (r.is_empty()) return;
  TextStyle style(options_.text_size);
  std::string shown = display();
  double avail = std::max(0.0, r.width() - 2 * kInset);
  auto layout = pango_text::make(shown, style);
  Size full = pango_text::size(layout.get());
  double line_h = ctx.text.line_height(style);
  double ty = r.y0 + (r.height() - line_h) / 2;
  Rect caret = pango_text::caret_rect(layout.get(), to_display(caret_));
  // The scroll is capped here as well, in case the text got shorter since scroll_x_ was last set.
  // The stored value is left unchanged.
  double scroll = std::min(scroll_x_, std::max(0.0, full.width - avail + 2));
  // The clip is 2 px in from each side, so scrolled text does not run onto the field's edges.
  s.push_clip({r.x0 + 2, r.y0, r.x1 - 2, r.y1});
  double x = r.x0 + kInset - scroll;
  if (shown.empty() && !options_.placeholder.empty())
    ctx.text.draw_text(s, options_.placeholder, c.muted_text, {r.x0 + kInset, ty}, style);
  std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  if (focused_ && a != b)
    for (Rect sr : pango_text::range_rects(layout.get(), to_display(a), to_display(b)))
      s.fill_rect(sr.translated(x, ty), c.accent.with_alpha(90));
  pango_text::draw(s, layout.get(), {x, ty}, c.text);
  // The caret stroke is 1.5 px wide, and 0.75 is half of that, so the stroke's left edge lines up
  // with the caret's x.
  if (focused_) s.line({x + caret.x0 + 0.75, ty + caret.y0}, {x + caret.x0 + 0.75, ty + caret.y1}, c.text, {1.5});
  s.pop_clip();
}

NodeId TextInput::build_layout(LayoutTree& tree) {
  // Fills the width it is given, with a fixed height of 28.
  return tree.add({Dimension::fill(), Dimension::fixed(28)}, {}, this);
}

std::optional<AccessNode> TextInput::accessibility() const {
  AccessNode n(Role::TextField, options_.label, options_.semantic_id, bounds_);
  // Assistive technology hears as much of a masked value as the screen shows: its length.
  n.value = display();
  n.states.set(State::Focusable).set(State::Focused, focused_);
  if (options_.masked) n.description = "Hidden text";
  return n;
}

bool TextInput::perform_semantic_action(std::string_view id, const SemanticAction& a, App&) {
  // Only a field with a non-empty semantic id that matches `id` takes the action.
  if (options_.semantic_id.empty() || id != options_.semantic_id) return false;
  switch (a.kind) {
    case SemanticActionKind::Click:
    case SemanticActionKind::Focus: focused_ = true; return true;
    case SemanticActionKind::SetValue:
      set_text(a.value);
      // A value set through accessibility counts as a user change, unlike a direct call to
      // set_text.
      changed_ = true;
      focused_ = true;
      return true;
    default: return false;
  }
}

Cursor TextInput::cursor(Point p) const { return bounds_.contains(p) ? Cursor::Text : Cursor::Default; }

}  // namespace vesk_ui
