// The keys of the editing widgets, bound once: a table from key chords to text commands, and the
// commands that work on one line as on many (caret and word moves, extending the selection,
// deleting, the clipboard, select all), written once over EditableText, which TextInput and
// CodeEditor implement. Commands that need lines or a history (rows, pages, new lines, indent,
// undo) are the widget's own. Owned by no one (a table and free functions); UI thread only,
// since commands reach the clipboard through App.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vesk_ui/event.h"

namespace vesk_ui {

class App;

namespace text_keys {

enum class Command : unsigned char {
  // Shared by every editing widget.
  CharLeft, CharRight, WordLeft, WordRight, LineHome, LineEnd, TextStart, TextEnd,
  DeleteCharBack, DeleteWordBack, DeleteCharForward, DeleteWordForward,
  SelectAll, Copy, Cut, Paste,
  // A widget's own (EditableText::perform_own).
  RowUp, RowDown, PageUp, PageDown, NewLine, Indent, Undo, Redo,
};

struct Binding {
  Command command = Command::CharLeft;
  bool extend = false;  // Shift is held: a move extends the selection
};

// The command a key press is bound to; none for a key that edits nothing, which the widget's
// parent may then use. Bindings that only make sense with several lines (Control+Up to the
// text's start) apply only when `multiline`.
std::optional<Binding> binding_for(const Event& key, bool multiline);

// What the shared commands need from an editing widget. Offsets are bytes on character
// boundaries of text().
class EditableText {
 public:
  virtual const std::string& text() const = 0;
  virtual std::size_t caret() const = 0;
  virtual std::size_t anchor() const = 0;
  virtual void select(std::size_t anchor, std::size_t caret) = 0;
  // Replaces the selection as one step of its own; the caret lands after the new text.
  virtual void replace_selection(std::string_view text) = 0;
  // Deletes [from, to) (nothing when empty); neighbouring deletions may form one undo step.
  // The caret lands at `from`.
  virtual void delete_range(std::size_t from, std::size_t to) = 0;

  // Where word steps land. A masked field answers with the ends of its text, so that its caret
  // never tells where the spaces are.
  virtual std::size_t word_start_before(std::size_t pos) const;
  virtual std::size_t word_end_after(std::size_t pos) const;
  // Where Home goes from `pos`: the line's start.
  virtual std::size_t line_home(std::size_t pos) const;
  // Whether the selection may leave through the clipboard (a masked field's never does).
  virtual bool may_copy() const { return true; }
  // The clipboard's text as this widget pastes it; none: nothing to paste.
  virtual std::optional<std::string> pasteable(std::string clipboard) const { return clipboard; }
  // A command that is not shared; false when the widget has none such.
  virtual bool perform_own(Command, bool /*extend*/, App&) { return false; }

 protected:
  ~EditableText() = default;
};

// Performs the bound command on `target`: a shared one here, any other through perform_own.
// True when it was performed.
bool perform(const Binding& binding, EditableText& target, App& app);

}  // namespace text_keys
}  // namespace vesk_ui
