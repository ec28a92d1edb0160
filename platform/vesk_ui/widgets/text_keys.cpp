/*
 * Turns a key press into a text command and runs the commands that every editing widget shares.
 * binding_for walks kKeys from the top and takes the first row whose key, modifiers and line needs
 * match. perform then looks the command up in kShared, and any command not found there goes to the
 * widget's perform_own. The shared handlers only read and edit through the EditableText interface,
 * so each widget keeps its own checks: snapping, masking, storage and undo. The order of the rows
 * matters, because more specific chords have to come before the general ones.
 */
#include "vesk_ui/widgets/text_keys.h"

#include <algorithm>
#include <utility>

#include "vesk_ui/app.h"
#include "vesk_ui/widgets/text_ops.h"

namespace vesk_ui::text_keys {

namespace {

// Which modifiers a binding wants; Shift never changes the command, only whether a move extends.
enum class Held : unsigned char {
  Any,
  Word,           // Control, Super or Alt: steps by words
  Command,        // Control or Super
  Plain,          // neither Control, Super nor Alt
  Nothing,        // no modifier at all
  Shortcut,       // Control or Super without Alt
  ShortcutShift,  // the same, with Shift
};

bool matches(Held h, const Modifiers& m) {
  switch (h) {
    case Held::Any: return true;
    // Alt alone also steps by words, so Alt+Left and Control+Left both give WordLeft.
    case Held::Word: return m.command() || m.alt;
    case Held::Command: return m.command();
    case Held::Plain: return !m.command() && !m.alt;
    case Held::Nothing: return m.none();
    case Held::Shortcut: return m.command() && !m.alt;
    case Held::ShortcutShift: return m.command() && !m.alt && m.shift;
  }
  // Reached only for a value outside the enumerators, which then matches nothing.
  return false;
}

struct KeyRow {
  Key key;
  std::string_view character;  // Key::Character only
  Held held;
  Command command;
  // Set on rows that make sense only with several lines. binding_for skips them unless it is asked
  // for multiline.
  bool needs_lines = false;
};

// The first row that matches wins.
constexpr KeyRow kKeys[] = {
    {Key::Left, {}, Held::Word, Command::WordLeft},
    {Key::Left, {}, Held::Any, Command::CharLeft},
    {Key::Right, {}, Held::Word, Command::WordRight},
    {Key::Right, {}, Held::Any, Command::CharRight},
    {Key::Home, {}, Held::Command, Command::TextStart},
    {Key::Home, {}, Held::Any, Command::LineHome},
    {Key::End, {}, Held::Command, Command::TextEnd},
    {Key::End, {}, Held::Any, Command::LineEnd},
    {Key::Up, {}, Held::Command, Command::TextStart, true},
    {Key::Up, {}, Held::Any, Command::RowUp},
    {Key::Down, {}, Held::Command, Command::TextEnd, true},
    {Key::Down, {}, Held::Any, Command::RowDown},
    {Key::PageUp, {}, Held::Any, Command::PageUp},
    {Key::PageDown, {}, Held::Any, Command::PageDown},
    {Key::Backspace, {}, Held::Word, Command::DeleteWordBack},
    {Key::Backspace, {}, Held::Any, Command::DeleteCharBack},
    {Key::Delete, {}, Held::Word, Command::DeleteWordForward},
    {Key::Delete, {}, Held::Any, Command::DeleteCharForward},
    {Key::Enter, {}, Held::Plain, Command::NewLine},  // Control+Enter is the application's
    {Key::Tab, {}, Held::Nothing, Command::Indent},   // Shift+Tab moves focus
    {Key::Character, "a", Held::Shortcut, Command::SelectAll},
    {Key::Character, "c", Held::Shortcut, Command::Copy},
    {Key::Character, "x", Held::Shortcut, Command::Cut},
    {Key::Character, "v", Held::Shortcut, Command::Paste},
    {Key::Character, "z", Held::ShortcutShift, Command::Redo},
    {Key::Character, "z", Held::Shortcut, Command::Undo},
    {Key::Character, "y", Held::Shortcut, Command::Redo},
};

// The selection as (start, end), in whichever order the anchor and the caret lie.
std::pair<std::size_t, std::size_t> selection(const EditableText& t) {
  return std::minmax(t.caret(), t.anchor());
}

// Without extend, the anchor follows the caret and the selection collapses. With extend, the
// anchor stays put and the selection grows or shrinks.
void move(EditableText& t, std::size_t to, bool extend) { t.select(extend ? t.anchor() : to, to); }

// One function per shared command.

void char_left(EditableText& t, bool extend, App&) {
  auto [a, b] = selection(t);
  // A plain Left with a selection collapses it to the start without moving any further. For
  // example, with [2, 5) selected, the caret ends at 2.
  move(t, !extend && a != b ? a : text_ops::prev_char(t.text(), t.caret()), extend);
}

void char_right(EditableText& t, bool extend, App&) {
  auto [a, b] = selection(t);
  // The same for Right: the caret collapses to the selection's end.
  move(t, !extend && a != b ? b : text_ops::next_char(t.text(), t.caret()), extend);
}

void word_left(EditableText& t, bool extend, App&) { move(t, t.word_start_before(t.caret()), extend); }
void word_right(EditableText& t, bool extend, App&) { move(t, t.word_end_after(t.caret()), extend); }
// This goes through the widget's line_home, so a widget can send Home somewhere other than the
// line's start.
void line_home(EditableText& t, bool extend, App&) { move(t, t.line_home(t.caret()), extend); }
void line_end(EditableText& t, bool extend, App&) { move(t, text_ops::line_end(t.text(), t.caret()), extend); }
void text_start(EditableText& t, bool extend, App&) { move(t, 0, extend); }
void text_end(EditableText& t, bool extend, App&) { move(t, t.text().size(), extend); }

// Deleting takes the selection when there is one, else the stretch up to `to`.
void delete_to(EditableText& t, std::size_t to) {
  auto [a, b] = selection(t);
  // With a selection, Backspace and Delete remove just the selection, whichever way the caret
  // would have gone.
  if (a != b) t.replace_selection("");
  else t.delete_range(std::min(to, t.caret()), std::max(to, t.caret()));
}

void delete_char_back(EditableText& t, bool, App&) { delete_to(t, text_ops::prev_char(t.text(), t.caret())); }
void delete_word_back(EditableText& t, bool, App&) { delete_to(t, t.word_start_before(t.caret())); }
void delete_char_forward(EditableText& t, bool, App&) { delete_to(t, text_ops::next_char(t.text(), t.caret())); }
void delete_word_forward(EditableText& t, bool, App&) { delete_to(t, t.word_end_after(t.caret())); }

void select_all(EditableText& t, bool, App&) { t.select(0, t.text().size()); }

// True when there was a selection to copy.
bool copy_out(EditableText& t, App& app) {
  auto [a, b] = selection(t);
  // Nothing is copied when the selection is empty or the widget forbids it. The false return tells
  // cut not to delete.
  if (a == b || !t.may_copy()) return false;
  app.set_clipboard_text(t.text().substr(a, b - a));
  return true;
}

void copy(EditableText& t, bool, App& app) { copy_out(t, app); }

void cut(EditableText& t, bool, App& app) {
  // What may not be copied is not cut either: it would be lost.
  if (copy_out(t, app)) t.replace_selection("");
}

void paste(EditableText& t, bool, App& app) {
  // The widget may reshape the clipboard text or refuse it. A refusal leaves the text untouched.
  if (auto text = t.pasteable(app.clipboard_text())) t.replace_selection(*text);
}

using Handler = void (*)(EditableText&, bool extend, App&);

// The commands handled here for every widget. Any command not listed falls through to perform_own.
constexpr std::pair<Command, Handler> kShared[] = {
    {Command::CharLeft, char_left},
    {Command::CharRight, char_right},
    {Command::WordLeft, word_left},
    {Command::WordRight, word_right},
    {Command::LineHome, line_home},
    {Command::LineEnd, line_end},
    {Command::TextStart, text_start},
    {Command::TextEnd, text_end},
    {Command::DeleteCharBack, delete_char_back},
    {Command::DeleteWordBack, delete_word_back},
    {Command::DeleteCharForward, delete_char_forward},
    {Command::DeleteWordForward, delete_word_forward},
    {Command::SelectAll, select_all},
    {Command::Copy, copy},
    {Command::Cut, cut},
    {Command::Paste, paste},
};

}  // namespace

std::optional<Binding> binding_for(const Event& e, bool multiline) {
  if (e.kind != EventKind::KeyDown) return std::nullopt;
  for (const KeyRow& row : kKeys) {
    // A row is skipped when its key differs, when it needs lines in a single-line widget, or when
    // the modifiers held do not fit it.
    if (row.key != e.key || (row.needs_lines && !multiline) || !matches(row.held, e.modifiers)) continue;
    if (row.key == Key::Character && !e.is_character(row.character)) continue;
    // Shift goes into extend, whatever the row. For example, Control+Shift+Z stops at the
    // ShortcutShift row and gives Redo, because that row comes before the Undo row that would also
    // match.
    return Binding{row.command, e.modifiers.shift};
  }
  return std::nullopt;
}

bool perform(const Binding& binding, EditableText& target, App& app) {
  for (const auto& [command, handler] : kShared) {
    if (command == binding.command) {
      handler(target, binding.extend, app);
      // A shared command counts as performed even if it changed nothing (Copy with no selection),
      // so the key is consumed.
      return true;
    }
  }
  // For an unshared command, the result is the widget's own answer, false when it has no handling
  // for it.
  return target.perform_own(binding.command, binding.extend, app);
}

std::size_t EditableText::word_start_before(std::size_t pos) const { return text_ops::prev_word_start(text(), pos); }
std::size_t EditableText::word_end_after(std::size_t pos) const { return text_ops::next_word_end(text(), pos); }
std::size_t EditableText::line_home(std::size_t pos) const { return text_ops::line_start(text(), pos); }

}  // namespace vesk_ui::text_keys
