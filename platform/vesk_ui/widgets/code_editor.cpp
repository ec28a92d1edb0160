/*
 * Implements a multi-line code editor that keeps its text in a line table, with a cached Pango
 * layout and a height for each line, and can mirror the text into an object of a shared document.
 * Local edits go through replace or set_text: they write the document first, then apply_splice
 * updates starts_, lines_ and total_height_, then record extends the undo history. Remote changes
 * come in through sync_from_document, which reduces them to one hunk, maps the caret, the anchor
 * and the undo positions across it, and splices it in. SQL highlighting carries a lexer state from
 * line to line and rechecks it lazily up to the line being laid out.
 */
#include "vesk_ui/widgets/code_editor.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "vesk_doc/diff.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/widgets/key_action.h"
#include "vesk_ui/widgets/sql_highlight.h"
#include "vesk_ui/widgets/text_keys.h"
#include "vesk_ui/widgets/text_ops.h"
#include "vesk_base/utf8.h"

namespace vesk_ui {

namespace {

constexpr double kPad = 8.0;  // between the editor's edge and its text
// Typing or deleting steps more than this far apart start a new undo step.
constexpr auto kGroupPause = std::chrono::milliseconds(1500);



// Line feeds only: pasted Windows or old Mac line ends would otherwise show as stray glyphs.
std::string normalize_newlines(std::string_view s) {
  // "a\r\nb\rc" becomes "a\nb\nc": a CR LF pair collapses to one line feed and a lone CR becomes
  // one.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The common prefix and suffix of two texts, both ending on character boundaries.
struct Hunk {
  std::size_t pos = 0;
  std::size_t old_len = 0;
  std::size_t new_len = 0;
};
Hunk diff_hunk(std::string_view a, std::string_view b) {
  // p grows to the length of the common prefix, then backs off while it points at a continuation
  // byte, so the cut falls between characters.
  std::size_t p = 0, n = std::min(a.size(), b.size());
  while (p < n && a[p] == b[p]) ++p;
  while (p > 0 && p < a.size() && (static_cast<unsigned char>(a[p]) & 0xC0) == 0x80) --p;
  // The common suffix is limited to n - p bytes so it never overlaps the prefix in the shorter
  // text; it too backs off to a character boundary.
  std::size_t s = 0;
  while (s < n - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  while (s > 0 && a.size() - s < a.size() && (static_cast<unsigned char>(a[a.size() - s]) & 0xC0) == 0x80) --s;
  // "abc" against "axc" gives pos 1, old_len 1, new_len 1.
  return {p, a.size() - s - p, b.size() - s - p};
}

// Where a position of `old` lands in `fresh`, given the one changed stretch between them
// [pos, pos + old_len) -> [pos, pos + new_len). Inside the stretch the position follows the
// text around it: the characters on both sides if they survived together, else those on one
// side, the nearest occurrence winning.
std::size_t map_position(std::string_view old, std::string_view fresh, std::size_t pos, std::size_t old_len,
                         std::size_t new_len, std::size_t p) {
  // A position before the stretch is unchanged; one after it shifts by the change in length.
  if (p <= pos) return p;
  if (p >= pos + old_len) return p - old_len + new_len;
  std::string_view middle_new = fresh.substr(pos, new_len);
  std::string_view left = old.substr(pos, p - pos);
  std::string_view right = old.substr(p, pos + old_len - p);
  // Example: the old stretch "ab|cd" becomes "abXY". Left "ab" still starts it and right "cd" does
  // not end it, so the position lands after "ab".
  if (middle_new.starts_with(left) && !middle_new.ends_with(right)) return pos + left.size();
  if (middle_new.ends_with(right) && !middle_new.starts_with(left)) return pos + new_len - right.size();
  if (middle_new.starts_with(left)) return pos + left.size();  // text inserted at the position: stay before it
  // Neither rule settled it: look through the whole new text for up to 24 bytes of context around
  // the old position, first both sides together, then the left alone, then the right alone,
  // keeping the match nearest the old offset.
  constexpr std::size_t kContext = 24;
  std::size_t lb = p >= kContext ? p - kContext : 0;
  std::string_view lctx = old.substr(lb, p - lb);
  std::string_view rctx = old.substr(p, std::min(kContext, old.size() - p));
  auto nearest = [&](std::string_view needle, std::size_t offset) -> std::optional<std::size_t> {
    if (needle.empty()) return std::nullopt;
    std::optional<std::size_t> best;
    auto dist = [p](std::size_t q) { return q > p ? q - p : p - q; };
    for (std::size_t at = fresh.find(needle); at != std::string_view::npos; at = fresh.find(needle, at + 1)) {
      std::size_t q = at + offset;
      if (!best || dist(q) < dist(*best)) best = q;
    }
    return best;
  };
  std::string both = std::string(lctx) + std::string(rctx);
  if (auto q = nearest(both, lctx.size())) return *q;
  if (auto q = nearest(lctx, lctx.size())) return *q;
  if (auto q = nearest(rctx, 0)) return *q;
  // With no match, keeps the old offset if it still falls inside the new stretch, else the
  // stretch's end.
  return std::min(p, pos + new_len);
}

Color token_color(sql_highlight::TokenKind k, const Colors& c) {
  switch (k) {
    // Keywords and numbers are blended toward the text colour; the other kinds use theme roles as
    // they are.
    case sql_highlight::TokenKind::Keyword: return Color::mix(c.accent, c.text, 0.2);
    case sql_highlight::TokenKind::String: return c.success;
    case sql_highlight::TokenKind::QuotedIdentifier: return c.warning;
    case sql_highlight::TokenKind::Comment: return c.muted_text;
    case sql_highlight::TokenKind::Number: return Color::mix(c.info, c.text, 0.25);
  }
  return c.text;
}

TextStyle mono(double size) {
  TextStyle s(size);
  s.family = FontFamily::Monospace;
  return s;
}

}  // namespace

CodeEditor::CodeEditor(std::string id, LanguageMode mode, double text_size)
    : id_(std::move(id)), semantic_id_(id_), mode_(mode), text_size_(text_size) {
  // Builds the line table, so starts_ and lines_ always hold at least one line.
  reset_lines();
}

CodeEditor::~CodeEditor() = default;

void CodeEditor::set_accessible(std::string label, std::string semantic_id) {
  label_ = std::move(label);
  semantic_id_ = std::move(semantic_id);
}

// ---------------------------------------------------------------------------------------------
// Line table and layout caches.

std::size_t CodeEditor::line_of(std::size_t pos) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::size_t CodeEditor::line_end(std::size_t line) const {
  // A line's end excludes its '\n'; the last line ends at the end of the text.
  return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
}

std::string_view CodeEditor::line_text(std::size_t line) const {
  return std::string_view(text_).substr(starts_[line], line_end(line) - starts_[line]);
}

void CodeEditor::ensure_metrics() {
  // Measured once; a positive line_h_ marks it as done.
  if (line_h_ > 0) return;
  auto probe = pango_text::make("Ag", mono(text_size_));
  line_h_ = pango_text::size(probe.get()).height;
  // The average advance over 64 'M's is used only to estimate wrapped heights before a line gets
  // its layout.
  auto wide = pango_text::make(std::string(64, 'M'), mono(text_size_));
  advance_ = pango_text::size(wide.get()).width / 64.0;
}

std::optional<double> CodeEditor::text_width() const {
  if (!wrap_width_) return std::nullopt;
  // The wrap width minus the padding on both sides and 6 px more, and never below 1.
  return std::max(1.0, *wrap_width_ - 2 * kPad - 6);  // room for the caret and the scroll thumb
}

double CodeEditor::estimate_height(std::size_t line) const {
  auto w = text_width();
  if (!w) return line_h_;
  double chars = static_cast<double>(vesk_base::utf8::count_scalars(line_text(line)));
  // 100 characters at an 8 px advance in 400 px estimate to 2 rows.
  double rows = std::max(1.0, std::ceil(chars * advance_ / *w));
  return rows * line_h_;
}

void CodeEditor::reset_lines() {
  ensure_metrics();
  starts_.assign(1, 0);
  for (std::size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') starts_.push_back(i + 1);
  lines_.clear();
  lines_.resize(starts_.size());
  total_height_ = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    lines_[i].height = estimate_height(i);
    total_height_ += lines_[i].height;
  }
  states_valid_ = 1;
}

void CodeEditor::apply_splice(std::size_t pos, std::size_t del, std::string_view ins) {
  std::size_t first = line_of(pos);
  // The touched lines run from the line holding pos to the line holding the end of the deleted
  // range.
  std::size_t last = line_of(pos + del);
  std::size_t old_region_end = line_end(last);
  text_.replace(pos, del, ins);
  std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(ins.size()) - static_cast<std::ptrdiff_t>(del);
  // The touched region's end after the edit, shifted by the change in length.
  std::size_t region_end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_region_end) + delta);

  // Only the touched region is rescanned for line starts; lines after it are shifted by delta
  // below.
  std::vector<std::size_t> fresh{starts_[first]};
  for (std::size_t i = starts_[first]; i < region_end; ++i)
    if (text_[i] == '\n') fresh.push_back(i + 1);
  for (std::size_t i = last + 1; i < starts_.size(); ++i)
    starts_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts_[i]) + delta);

  // The first touched line's entry state depends only on the lines above it, so it is kept across
  // the rebuild.
  std::uint8_t entry = lines_[first].entry_state;
  for (std::size_t i = first; i <= last; ++i) total_height_ -= lines_[i].height;
  std::size_t old_count = last + 1 - first;
  if (fresh.size() == old_count) {
    // Typing inside lines keeps the line count: refresh in place instead of moving the tables.
    for (std::size_t i = 0; i < old_count; ++i) {
      starts_[first + i] = fresh[i];
      lines_[first + i] = Line{};
    }
  } else {
    auto at = [first](auto& v) { return v.begin() + static_cast<std::ptrdiff_t>(first); };
    lines_.erase(at(lines_), at(lines_) + static_cast<std::ptrdiff_t>(old_count));
    starts_.erase(at(starts_), at(starts_) + static_cast<std::ptrdiff_t>(old_count));
    starts_.insert(at(starts_), fresh.begin(), fresh.end());
    std::vector<Line> added(fresh.size());
    // The new lines have no layout yet; the loop below gives them estimated heights.
    lines_.insert(at(lines_), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  }
  for (std::size_t i = first; i < first + fresh.size(); ++i) {
    lines_[i].height = estimate_height(i);
    total_height_ += lines_[i].height;
  }
  // The first touched line gets its old entry state back. states_valid_ counts the leading lines
  // whose entry state is known, so it drops to just past this line.
  lines_[first].entry_state = entry;
  // Entry states after the first changed line may differ now; they are rechecked lazily.
  states_valid_ = std::min(states_valid_, first + 1);
}

void CodeEditor::ensure_states(std::size_t line) {
  if (mode_ != LanguageMode::Sql) return;
  std::vector<sql_highlight::Token> scratch;
  // Each step tokenizes the previous line from its entry state; the state it ends in is the entry
  // state of the next line. The loop stops at the requested line or the last line.
  while (states_valid_ <= line && states_valid_ < lines_.size()) {
    std::size_t prev = states_valid_ - 1;
    scratch.clear();
    auto exit = sql_highlight::tokenize(line_text(prev),
                                        static_cast<sql_highlight::LineState>(lines_[prev].entry_state), scratch);
    Line& l = lines_[states_valid_];
    // Only a changed state drops the layout, so an edit that leaves the lexer state as it was
    // keeps the colours of the lines below it.
    if (l.entry_state != static_cast<std::uint8_t>(exit)) {
      l.entry_state = static_cast<std::uint8_t>(exit);
      l.layout.reset();  // its colours were computed from the old state
    }
    ++states_valid_;
  }
}

CodeEditor::Line& CodeEditor::ensure_layout(std::size_t line) {
  ensure_metrics();
  ensure_states(line);
  Line& l = lines_[line];
  if (l.layout) return l;
  std::vector<pango_text::ColorRun> runs;
  std::string_view s = line_text(line);
  // The colours need palette_, which draw_embedded sets; until then, lines are laid out without
  // colour.
  if (mode_ == LanguageMode::Sql && palette_set_) {
    std::vector<sql_highlight::Token> tokens;
    sql_highlight::tokenize(s, static_cast<sql_highlight::LineState>(l.entry_state), tokens);
    for (const auto& t : tokens) runs.push_back({t.begin, t.end, token_color(t.kind, palette_)});
  }
  l.layout = pango_text::make(s, mono(text_size_), text_width(), runs);
  ++layouts_built_;
  // The real height replaces the estimate, never less than one line, and the running total is
  // corrected by the difference.
  double h = std::max(line_h_, pango_text::size(l.layout.get()).height);
  total_height_ += h - l.height;
  l.height = h;
  return l;
}

double CodeEditor::line_top(std::size_t line) const {
  double y = 0;
  // Sums the stored heights of every line above; estimates count until a line is laid out.
  for (std::size_t i = 0; i < line; ++i) y += lines_[i].height;
  return y;
}

double CodeEditor::content_height() {
  ensure_metrics();
  return total_height_ + 2 * kPad;
}

double CodeEditor::line_height() {
  ensure_metrics();
  return line_h_;
}

void CodeEditor::set_rect(Rect r) {
  rect_ = r;
  bounds_ = r;  // parents route pointer events by bounds
  clamp_scroll();
}

void CodeEditor::set_wrap_width(std::optional<double> width) {
  if (width == wrap_width_) return;
  // Widths within 0.01 count as equal, so tiny layout jitter does not rebuild every line.
  if (width && wrap_width_ && std::abs(*width - *wrap_width_) < 0.01) return;
  wrap_width_ = width;
  // Any new wrap width changes every line's height, so the whole table is rebuilt and all layouts
  // are dropped.
  reset_lines();
}

void CodeEditor::scroll_to(double y) {
  scroll_y_ = y;
  clamp_scroll();
}

void CodeEditor::clamp_scroll() {
  // The scroll range ends where the bottom of the content meets the bottom of the view; content
  // shorter than the view allows no scrolling.
  double max = std::max(0.0, content_height() - rect_.height());
  scroll_y_ = std::clamp(scroll_y_, 0.0, max);
}

// ---------------------------------------------------------------------------------------------
// The shared document.

void CodeEditor::bind_text(vesk_doc::Document& doc, const vesk_doc::ObjId& text) {
  // Binding the same object again keeps the history.
  if (doc_ == &doc && obj_ == text) return;
  doc_ = &doc;
  obj_ = text;
  // Undo positions refer to the previous text, so both histories start empty.
  undo_.clear();
  redo_.clear();
  std::string fresh = doc.text(text);
  synced_revision_ = doc.revision();
  if (fresh != text_) {
    text_ = std::move(fresh);
    reset_lines();
    // The caret is clamped into the new text and snapped, and the selection collapses onto it.
    caret_ = anchor_ = std::min(caret_, text_.size());
    caret_ = anchor_ = text_ops::snap(text_, caret_);
  }
}

void CodeEditor::unbind() {
  doc_ = nullptr;
  obj_ = {};
}

bool CodeEditor::pull() { return sync_from_document(); }

bool CodeEditor::sync_from_document() {
  // An unchanged revision skips comparing the texts.
  if (!doc_ || doc_->revision() == synced_revision_) return false;
  synced_revision_ = doc_->revision();
  const std::string& fresh = doc_->text(obj_);
  if (fresh == text_) return false;
  // The whole remote change is treated as one replaced stretch, between the common prefix and the
  // common suffix.
  Hunk h = diff_hunk(text_, fresh);
  std::string_view middle_new = std::string_view(fresh).substr(h.pos, h.new_len);

  std::size_t caret = map_position(text_, fresh, h.pos, h.old_len, h.new_len, caret_);
  // A collapsed selection is mapped once, so it stays collapsed.
  std::size_t anchor = anchor_ == caret_ ? caret : map_position(text_, fresh, h.pos, h.old_len, h.new_len, anchor_);
  // Runs before apply_splice because map_position reads the old text_.
  remap_after_remote(fresh, h.pos, h.old_len, h.new_len);
  std::string middle(middle_new);
  apply_splice(h.pos, h.old_len, middle);
  caret_ = text_ops::snap(text_, caret);
  anchor_ = text_ops::snap(text_, anchor);
  // The remembered column for vertical moves no longer applies after the text shifts.
  goal_x_.reset();
  clamp_scroll();
  return true;
}

void CodeEditor::remap_after_remote(std::string_view fresh, std::size_t pos, std::size_t old_del,
                                    std::size_t new_ins) {
  // Undo records follow the text they made. A record whose place cannot be found is kept
  // anyway: undo verifies the text before touching it and skips what a collaborator rewrote.
  constexpr std::size_t kSearched = 100;  // older records inside a rewritten stretch are dropped
  // Walks each history from newest to oldest and moves every record's position across the remote
  // hunk.
  auto shift = [&](std::vector<Edit>& stack) {
    std::size_t searched = 0;
    for (auto it = stack.rbegin(); it != stack.rend();) {
      Edit& e = *it;
      bool inside = e.pos > pos && e.pos < pos + old_del;
      // Once 100 records inside the rewritten stretch have been mapped, any older record inside it
      // is erased instead of searched for.
      if (inside && searched++ >= kSearched) {
        // Erasing through a reverse iterator: next(it).base() is the element itself, and the
        // returned iterator, turned back into a reverse one, points to the next older record.
        it = decltype(it)(stack.erase(std::next(it).base()));
        continue;
      }
      std::size_t mapped = map_position(text_, fresh, pos, old_del, new_ins, e.pos);
      // Text inserted right where a step starts went in before the step's own text, which
      // follows it unchanged.
      if (old_del == 0 && e.pos == pos && !e.inserted.empty() &&
          fresh.substr(pos + new_ins).starts_with(e.inserted))
        mapped = pos + new_ins;
      e.pos = mapped;
      ++it;
    }
  };
  shift(undo_);
  shift(redo_);
  // The next local edit starts a new undo step instead of merging into a moved record.
  break_group_ = true;
}

bool CodeEditor::take_dirty() { return std::exchange(dirty_, false); }

bool CodeEditor::replace(std::size_t pos, std::size_t del, std::string_view ins, EditKind kind) {
  // Rejects a range past the end and an insert that is not valid UTF-8; an edit that neither
  // deletes nor inserts returns false as well.
  if (pos + del > text_.size() || !vesk_base::utf8::valid(ins)) return false;
  if (del == 0 && ins.empty()) return false;
  if (doc_) {
    // The document is written first; if it refuses, the local text and history are left as they
    // were.
    auto r = doc_->splice_text(obj_, pos, del, ins);
    if (!r) return false;
    doc_->commit();
    // Storing the revision after our own commit keeps sync_from_document from seeing this edit as
    // a remote change.
    synced_revision_ = doc_->revision();
  }
  std::string removed = text_.substr(pos, del);
  apply_splice(pos, del, ins);
  record(pos, std::move(removed), std::string(ins), kind);
  dirty_ = true;
  return true;
}

void CodeEditor::record(std::size_t pos, std::string removed, std::string inserted, EditKind kind) {
  // Any new edit makes the redo history unreachable, so it is cleared.
  redo_.clear();
  Instant now = std::chrono::steady_clock::now();
  // Edits of kind Other never merge, and nothing merges right after a break.
  if (!break_group_ && !undo_.empty() && kind != EditKind::Other) {
    Edit& top = undo_.back();
    bool recent = now - top.at < kGroupPause;
    // Typing merges only when it continues right after the previous typed text, deletes nothing
    // and inserts no line feed.
    if (recent && kind == EditKind::Typing && top.kind == EditKind::Typing && removed.empty() &&
        pos == top.pos + top.inserted.size() && inserted.find('\n') == std::string::npos) {
      // A word ends a group: typing "select " and "from" are two undo steps.
      bool boundary = !top.inserted.empty() && top.inserted.back() == ' ' && inserted != " ";
      // "selec" plus "t" merges; "select" plus " " merges; "select " plus "f" starts a new step.
      if (!boundary) {
        top.inserted += inserted;
        top.at = now;
        return;
      }
    }
    if (recent && kind == EditKind::Deleting && top.kind == EditKind::Deleting && inserted.empty() &&
        top.inserted.empty()) {
      // Previous step at pos 5 removed "c"; backspace at pos 4 removes "b", giving pos 4 and
      // removed "bc".
      if (pos + removed.size() == top.pos) {  // backspace
        top.pos = pos;
        top.removed = removed + top.removed;
        top.at = now;
        return;
      }
      // Previous step at pos 4 removed "b"; forward delete at pos 4 removes "c", giving removed
      // "bc".
      if (pos == top.pos) {  // forward delete
        top.removed += removed;
        top.at = now;
        return;
      }
    }
  }
  undo_.push_back({pos, std::move(removed), std::move(inserted), kind, now});
  // An Other edit seals itself, so whatever comes next starts a new step.
  break_group_ = kind == EditKind::Other;
  constexpr std::size_t kMaxUndo = 1000;
  // Beyond 1000 steps the oldest is dropped.
  if (undo_.size() > kMaxUndo) undo_.erase(undo_.begin());
}

void CodeEditor::set_text(std::string_view text) {
  // Pulls remote changes first, so the diff is taken against the current shared text.
  sync_from_document();
  std::string fresh = normalize_newlines(text);
  // Equal text and invalid UTF-8 are ignored, and neither counts as an edit.
  if (fresh == text_ || !vesk_base::utf8::valid(fresh)) return;
  Hunk h = diff_hunk(text_, fresh);
  break_group_ = true;
  if (doc_) {
    // Finer than one hunk: collaborators typing inside the replaced stretch keep their text.
    if (!vesk_doc::splice_text_diffed(*doc_, obj_, fresh)) return;
    // Locally the change is still applied and recorded as the single hunk.
    doc_->commit();
    synced_revision_ = doc_->revision();
  }
  std::string removed = text_.substr(h.pos, h.old_len);
  std::string inserted = fresh.substr(h.pos, h.new_len);
  apply_splice(h.pos, h.old_len, inserted);
  record(h.pos, std::move(removed), std::move(inserted), EditKind::Other);
  // The caret is clamped into the new text and snapped, and the selection collapses onto it.
  caret_ = anchor_ = std::min(caret_, text_.size());
  caret_ = anchor_ = text_ops::snap(text_, caret_);
  dirty_ = true;
  clamp_scroll();
}

bool CodeEditor::undo() { return take_back(undo_, redo_, true); }

bool CodeEditor::redo() { return take_back(redo_, undo_, false); }

// Pops entries until one whose inserted text still sits at its position. Entries that no longer
// match, or that the document refuses, are dropped for good.
bool CodeEditor::take_back(std::vector<Edit>& from, std::vector<Edit>& to, bool select_restored) {
  sync_from_document();
  while (!from.empty()) {
    Edit e = std::move(from.back());
    from.pop_back();
    if (e.pos + e.inserted.size() > text_.size() || text_.compare(e.pos, e.inserted.size(), e.inserted) != 0)
      continue;  // a collaborator changed that text since; skipping is safer than clobbering
    if (doc_) {
      if (!doc_->splice_text(obj_, e.pos, e.inserted.size(), e.removed)) continue;
      doc_->commit();
      synced_revision_ = doc_->revision();
    }
    apply_splice(e.pos, e.inserted.size(), e.removed);
    // The caret goes after the restored text; undo also selects that text, while redo leaves the
    // selection collapsed.
    caret_ = e.pos + e.removed.size();
    anchor_ = select_restored ? e.pos : caret_;
    // Filed as its own inverse: the other history takes it back the same way.
    std::swap(e.removed, e.inserted);
    to.push_back(std::move(e));
    break_group_ = true;
    dirty_ = true;
    goal_x_.reset();
    ensure_caret_visible();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Caret and selection.

void CodeEditor::set_caret(std::size_t pos, bool extend) {
  // Snapped, so a caret placed from a byte offset stays on a character boundary as text_ops::snap
  // decides.
  caret_ = text_ops::snap(text_, pos);
  if (!extend) anchor_ = caret_;
  goal_x_.reset();
  break_group_ = true;
}

void CodeEditor::select(std::size_t anchor, std::size_t caret) {
  anchor_ = text_ops::snap(text_, anchor);
  caret_ = text_ops::snap(text_, caret);
  goal_x_.reset();
  break_group_ = true;
}

void CodeEditor::select_all() { select(0, text_.size()); }

std::string CodeEditor::selected_text() const {
  std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  return text_.substr(a, b - a);
}

void CodeEditor::set_focused(bool focused) {
  focused_ = focused;
  if (!focused) dragging_ = false;
}

void CodeEditor::replace_selection(std::string_view ins, EditKind kind) {
  std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  // Replacing a selection is always a separate undo step of kind Other.
  if (a != b) break_group_ = true;
  if (replace(a, b - a, ins, a != b ? EditKind::Other : kind)) {
    // The caret goes after the inserted text and the selection collapses.
    caret_ = anchor_ = a + ins.size();
    goal_x_.reset();
  }
}

Rect CodeEditor::caret_box(std::size_t pos) {
  std::size_t line = line_of(pos);
  Line& l = ensure_layout(line);
  // The caret rectangle inside the line's own layout, moved down by the line's top into content
  // coordinates.
  Rect r = pango_text::caret_rect(l.layout.get(), pos - starts_[line]);
  double top = line_top(line);
  return r.translated(0, top);
}

Point CodeEditor::to_content(Point p) const {
  // Content coordinates: inside the padding, with the scroll offset added to y.
  return {p.x - rect_.x0 - kPad, p.y - rect_.y0 - kPad + scroll_y_};
}

std::size_t CodeEditor::hit(Point c) {
  // Points above the content go to the start of the text.
  if (c.y < 0) return 0;
  double y = 0;
  // Walk the stored heights; only the line that is hit needs its layout.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Points below every line go to the last line.
    if (c.y < y + lines_[i].height || i + 1 == lines_.size()) {
      Line& l = ensure_layout(i);
      // y is clamped inside the line, so Pango never gets a point outside its layout.
      std::size_t idx = pango_text::hit_index(l.layout.get(), {c.x, std::clamp(c.y - y, 0.0, l.height - 0.5)});
      // The index is clamped to the line's end, so a hit never lands past its '\n'.
      return starts_[i] + std::min(idx, line_end(i) - starts_[i]);
    }
    y += lines_[i].height;
  }
  return text_.size();
}

std::optional<Rect> CodeEditor::caret_rect() {
  if (!focused_) return std::nullopt;
  Rect r = caret_box(caret_);
  return r.translated(rect_.x0 + kPad, rect_.y0 + kPad - scroll_y_);
}

void CodeEditor::move_vertically(double amount, bool pixels, bool extend) {
  Rect c = caret_box(caret_);
  // goal_x_ survives consecutive vertical moves, so the caret returns to its column after passing
  // shorter lines.
  if (!goal_x_) goal_x_ = c.x0;
  double dy = pixels ? amount : amount * line_h_;
  // The target is the middle of the caret's row plus the distance moved.
  double target = (c.y0 + c.y1) / 2 + dy;
  std::size_t pos;
  // Moving above the first row goes to the start of the text; moving below the last goes to the
  // end.
  if (target < 0) pos = 0;
  else if (target >= total_height_) pos = text_.size();
  else pos = hit({*goal_x_, target});
  double keep = *goal_x_;
  caret_ = pos;
  if (!extend) anchor_ = caret_;
  goal_x_ = keep;
  break_group_ = true;
}

void CodeEditor::ensure_caret_visible() {
  if (rect_.is_empty()) return;
  Rect c = caret_box(caret_);
  double view = rect_.height() - 2 * kPad;
  // Scrolls the least distance that brings the caret's whole box into view.
  if (c.y0 < scroll_y_) scroll_y_ = c.y0;
  else if (c.y1 > scroll_y_ + view) scroll_y_ = c.y1 - view;
  clamp_scroll();
}

void CodeEditor::after_caret_move(App* app) {
  ensure_caret_visible();
  // Hands the caret rectangle to the app as the text-input area while the editor has focus.
  if (app && focused_) app->set_text_input_area(caret_rect());
}

// ---------------------------------------------------------------------------------------------
// Events.

bool CodeEditor::perform_action(const Event& key_event, App& app) {
  if (key_event.kind != EventKind::KeyDown) return false;
  return handle_key(key_event, app);
}

bool CodeEditor::perform_action(std::string_view encoded, App& app) {
  auto e = key_action::decode(encoded);
  if (!e) return false;
  return perform_action(*e, app);
}

bool CodeEditor::handle_key(const Event& e, App& app) {
  sync_from_document();
  auto binding = text_keys::binding_for(e, true);
  // Only keys with a binding that text_keys carries out count as handled.
  if (!binding || !text_keys::perform(*binding, *this, app)) return false;
  // Selecting everything and copying leave the view where it is.
  if (binding->command != text_keys::Command::SelectAll && binding->command != text_keys::Command::Copy)
    after_caret_move(&app);
  return true;
}

void CodeEditor::replace_selection(std::string_view text) {
  break_group_ = true;
  replace_selection(text, EditKind::Other);
}

void CodeEditor::delete_range(std::size_t from, std::size_t to) {
  // The caret moves only if the deletion happened.
  if (replace(from, to - from, "", EditKind::Deleting)) caret_ = anchor_ = from;
  goal_x_.reset();
}

std::size_t CodeEditor::line_home(std::size_t pos) const {
  // First to the line's indentation, then to its very start, as code editors do.
  std::size_t ls = text_ops::line_start(text_, pos);
  std::size_t indent = ls;
  while (indent < text_.size() && (text_[indent] == ' ' || text_[indent] == '\t')) ++indent;
  // In "   x", pos 5 goes to 3 (the indentation) and pos 3 goes to 0.
  return pos == indent ? ls : indent;
}

std::optional<std::string> CodeEditor::pasteable(std::string clipboard) const {
  std::string clip = normalize_newlines(clipboard);
  // Empty or invalid clipboard text pastes nothing.
  if (clip.empty() || !vesk_base::utf8::valid(clip)) return std::nullopt;
  return clip;
}

bool CodeEditor::perform_own(text_keys::Command command, bool extend, App&) {
  using text_keys::Command;
  switch (command) {
    case Command::RowUp: move_vertically(-1, false, extend); return true;
    case Command::RowDown: move_vertically(1, false, extend); return true;
    case Command::PageUp: move_page(-1, extend); return true;
    case Command::PageDown: move_page(1, extend); return true;
    case Command::NewLine: insert_newline(); return true;
    // Inserts two spaces as typing, replacing any selection.
    case Command::Indent: replace_selection("  ", EditKind::Typing); return true;
    case Command::Undo: undo(); return true;
    case Command::Redo: redo(); return true;
    default: return false;
  }
}

void CodeEditor::move_page(double direction, bool extend) {
  // A page is the view height minus the padding and one line of overlap, and at least one line.
  double page = std::max(line_h_, rect_.height() - 2 * kPad - line_h_);
  move_vertically(direction * page, true, extend);
  // The view scrolls by the same amount, so the caret keeps its place on screen unless clamping
  // stops it.
  scroll_y_ += direction * page;
  clamp_scroll();
}

void CodeEditor::insert_newline() {
  // Keep the current line's indentation on the new line.
  std::size_t a = std::min(caret_, anchor_);
  // Copies only the whitespace before the insertion point: with the caret after 'a' in "  ab", the
  // insert is "\n  ".
  std::size_t ls = text_ops::line_start(text_, a);
  std::size_t ie = ls;
  while (ie < a && (text_[ie] == ' ' || text_[ie] == '\t')) ++ie;
  break_group_ = true;
  std::string ins(1, '\n');
  ins.append(text_, ls, ie - ls);
  replace_selection(ins, EditKind::Other);
}

bool CodeEditor::handle_event(const Event& e, App& app) {
  switch (e.kind) {
    case EventKind::PointerDown: {
      if (!rect_.contains(e.position)) {
        // A primary press outside the editor drops its focus but is not consumed, so the widget
        // under the pointer still gets the press.
        if (e.button == PointerButton::Primary) set_focused(false);
        return false;
      }
      if (e.button != PointerButton::Primary) return false;
      sync_from_document();
      focused_ = true;
      std::size_t at = hit(to_content(e.position));
      goal_x_.reset();
      break_group_ = true;
      word_drag_ = false;
      // A triple click selects the whole line together with its '\n', if it has one.
      if (e.click_count >= 3) {
        select(text_ops::line_start(text_, at), std::min(text_.size(), text_ops::line_end(text_, at) + 1));
      } else if (e.click_count == 2) {
        auto w = text_ops::word_at(text_, at);
        select(w.begin, w.end);
        // Remembers the double-clicked word, so that a drag extends from it.
        word_drag_ = true;
        drag_origin_begin_ = w.begin;
        drag_origin_end_ = w.end;
      } else {
        caret_ = at;
        if (!e.modifiers.shift) anchor_ = at;
      }
      dragging_ = true;
      after_caret_move(&app);
      return true;
    }
    case EventKind::PointerMove: {
      if (!dragging_) return false;
      std::size_t at = hit(to_content(e.position));
      if (word_drag_) {
        // Dragging after a double click extends by whole words.
        auto w = text_ops::word_at(text_, at);
        // Dragging before the word anchors at its end; dragging after it anchors at its start and
        // reaches at least the word's end.
        if (at < drag_origin_begin_) select(drag_origin_end_, w.begin);
        else select(drag_origin_begin_, std::max(w.end, drag_origin_end_));
      } else {
        caret_ = at;
      }
      ensure_caret_visible();
      return true;
    }
    case EventKind::PointerUp:
      if (!dragging_) return false;
      dragging_ = false;
      return true;
    case EventKind::Wheel: {
      if (!rect_.contains(e.position)) return false;
      // Each line step scrolls three lines; other units are taken as pixels.
      double dy = e.wheel_unit == WheelUnit::Lines ? e.wheel_dy * 3 * line_height() : e.wheel_dy;
      double before = scroll_y_;
      scroll_y_ -= dy;
      clamp_scroll();
      // Consumed only when the view moved, so a parent can still scroll once the editor is at its
      // limit.
      return scroll_y_ != before;
    }
    case EventKind::KeyDown:
      if (!focused_) return false;
      return handle_key(e, app);
    case EventKind::TextInput: {
      if (!focused_ || e.text.empty()) return false;
      sync_from_document();
      std::string t = normalize_newlines(e.text);
      // Input containing a line feed is its own undo step.
      replace_selection(t, t.find('\n') == std::string::npos ? EditKind::Typing : EditKind::Other);
      after_caret_move(&app);
      return true;
    }
    case EventKind::FocusLost:
      dragging_ = false;
      return false;
    default: return false;
  }
}

std::optional<AccessNode> CodeEditor::accessibility() const {
  AccessNode n(Role::MultilineTextField, label_, semantic_id_, rect_);
  n.value = text_;
  n.states.set(State::Focusable).set(State::Focused, focused_);
  return n;
}

bool CodeEditor::perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) {
  // Key actions apply only while the editor has focus, whatever their id.
  if (key_action::is_key_action(id)) {
    if (!focused_) return false;
    return perform_action(id, app);
  }
  if (id != semantic_id_) return false;
  switch (action.kind) {
    case SemanticActionKind::Click:
    case SemanticActionKind::Focus:
      focused_ = true;
      return true;
    case SemanticActionKind::SetValue:
      set_text(action.value);
      return true;
    default: return false;
  }
}

Cursor CodeEditor::cursor(Point p) const { return rect_.contains(p) ? Cursor::Text : Cursor::Default; }

NodeId CodeEditor::build_layout(LayoutTree& tree) {
  // Fills the width and measures its height, so measure returns content_height when no height is
  // given.
  return tree.add({Dimension::fill(), Dimension::measured()}, {}, this);
}

Size CodeEditor::measure(std::optional<double> known_width, std::optional<double> known_height, Size available) {
  return {known_width.value_or(available.width), known_height.value_or(content_height())};
}

void CodeEditor::apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) {
  Widget::apply_layout(tree, node, parent_origin);
  // The width a parent gives becomes the wrap width, but only when it moves by more than half a
  // pixel.
  if (!wrap_width_ || std::abs(*wrap_width_ - bounds_.width()) > 0.5) set_wrap_width(bounds_.width());
  set_rect(bounds_);
}

// ---------------------------------------------------------------------------------------------
// Painting.

void CodeEditor::draw_embedded(DrawContext& ctx) {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  // Any change in the six colours the highlighter reads invalidates every cached layout.
  if (!palette_set_ || !(palette_.text == c.text && palette_.accent == c.accent && palette_.success == c.success &&
                         palette_.warning == c.warning && palette_.muted_text == c.muted_text && palette_.info == c.info)) {
    // Highlight colours live inside the cached layouts.
    palette_ = c;
    palette_set_ = true;
    for (Line& l : lines_) l.layout.reset();
  }
  Rect r = rect_;
  if (r.is_empty()) return;
  s.fill_rounded_rect(r, ctx.theme.corner_radius, c.field_ground);
  auto edge = surface::edge_outline(r, ctx.theme.corner_radius);
  s.stroke_rounded_rect(edge.rect, edge.radius, focused_ ? c.focus_ring : surface::edge_on(c.field_ground));
  s.push_clip(r.inset(1));

  double origin_x = r.x0 + kPad;
  double y = r.y0 + kPad - scroll_y_;
  std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  Color selection = c.accent.with_alpha(focused_ ? 90 : 50);
  for (std::size_t i = 0; i < lines_.size() && y < r.y1; ++i) {
    double h = lines_[i].height;
    // Lines above the view are skipped using stored heights, and the loop ends below the view, so
    // only visible lines are laid out.
    if (y + h <= r.y0) {  // above the view: no layout needed
      y += h;
      continue;
    }
    Line& l = ensure_layout(i);
    std::size_t ls = starts_[i], le = line_end(i);
    // The selection overlaps this line's text.
    if (a != b && a <= le && b > ls) {
      for (Rect sr : pango_text::range_rects(l.layout.get(), std::max(a, ls) - ls, std::min(b, le) - ls))
        s.fill_rect(sr.translated(origin_x, y), selection);
      // A selected line feed shows as a small block past the line's end.
      if (b > le && le < text_.size()) {
        // The block is half a character's advance wide and as tall as the caret.
        Rect end = pango_text::caret_rect(l.layout.get(), le - ls);
        s.fill_rect({origin_x + end.x0, y + end.y0, origin_x + end.x0 + advance_ / 2, y + end.y1}, selection);
      }
    }
    pango_text::draw(s, l.layout.get(), {origin_x, y}, c.text);
    if (focused_ && caret_ >= ls && caret_ <= le) {
      Rect cr = pango_text::caret_rect(l.layout.get(), caret_ - ls);
      // Moved right by half the 1.5 px stroke width, so the stroke starts at the caret position.
      s.line({origin_x + cr.x0 + 0.75, y + cr.y0}, {origin_x + cr.x0 + 0.75, y + cr.y1}, c.text, {1.5});
    }
    y += l.height;
  }
  double content = content_height();
  if (content > r.height() + 0.5) {
    double track = r.height() - 4;
    // The thumb is proportional to the visible share of the content, at least 24 px: a 200 px view
    // on 800 px of content gives track 196 and thumb 49.
    double thumb = std::max(24.0, track * r.height() / content);
    // The scroll fraction places the thumb along the space the track has left after the thumb.
    double top = r.y0 + 2 + (track - thumb) * (scroll_y_ / (content - r.height()));
    s.fill_rounded_rect({r.x1 - 6, top, r.x1 - 2, top + thumb}, 2, c.ink.with_alpha(60));
  }
  s.pop_clip();
}

}  // namespace vesk_ui
