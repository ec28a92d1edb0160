// The code editor: editing by keys and pointer, clipboard, undo, the shared document binding
// with two replicas, soft wrap, lazy layout and the SQL language mode; the key table it shares
// with the single-line input.
#include <gtest/gtest.h>

#include <functional>

#include "vesk_doc/document.h"
#include "vesk_ui/widgets/code_editor.h"
#include "vesk_ui/widgets/key_action.h"
#include "vesk_ui/widgets/sql_highlight.h"
#include "vesk_ui/widgets/text_input.h"
#include "widgets_test_util.h"

using namespace vesk_ui;
using namespace widgets_test;
namespace hl = vesk_ui::sql_highlight;

namespace {

struct Fixture {
  App app{"test.editor", LocalState()};
  CodeEditor editor{"sql-editor"};
  Fixture() {
    editor.set_rect({0, 0, 600, 300});
    editor.set_wrap_width(600);
    editor.set_focused(true);
  }
  void send(const Event& e) { editor.handle_event(e, app); }
  void keys(std::initializer_list<std::string_view> chords) {
    for (auto c : chords) send(key(c));
  }
};

vesk_doc::ObjId make_text(vesk_doc::Document& doc, std::string_view initial) {
  auto obj = doc.put_object(vesk_doc::ROOT, "editor", vesk_doc::ObjType::Text);
  EXPECT_TRUE(obj.has_value());
  EXPECT_TRUE(doc.splice_text(*obj, 0, 0, initial).has_value());
  doc.commit();
  return *obj;
}

}  // namespace

TEST(SqlHighlight, TokensAndStatesCarriedAcrossLines) {
  struct Case {
    std::string_view line;
    hl::LineState in;
    std::vector<hl::Token> tokens;
    hl::LineState out;
  };
  using K = hl::TokenKind;
  using S = hl::LineState;
  std::vector<Case> cases = {
      {"select 1.5e-3 from t", S::Normal, {{0, 6, K::Keyword}, {7, 13, K::Number}, {14, 18, K::Keyword}}, S::Normal},
      {"x = 'it''s' -- note", S::Normal, {{4, 11, K::String}, {12, 19, K::Comment}}, S::Normal},
      {"\"Order\" t.order `k`", S::Normal, {{0, 7, K::QuotedIdentifier}, {16, 19, K::QuotedIdentifier}}, S::Normal},
      {"a /* open", S::Normal, {{2, 9, K::Comment}}, S::BlockComment},
      {"still */ where", S::BlockComment, {{0, 8, K::Comment}, {9, 14, K::Keyword}}, S::Normal},
      {"'unterminated", S::Normal, {{0, 13, K::String}}, S::SingleQuote},
      {"end' and", S::SingleQuote, {{0, 4, K::String}, {5, 8, K::Keyword}}, S::Normal},
      {"", S::BlockComment, {}, S::BlockComment},
      {"née_1 SÉLECT", S::Normal, {}, S::Normal},
  };
  for (const Case& c : cases) {
    std::vector<hl::Token> got;
    EXPECT_EQ(hl::tokenize(c.line, c.in, got), c.out) << c.line;
    EXPECT_EQ(got, c.tokens) << c.line;
  }
}

TEST(CodeEditor, TypingSelectingClipboardUndoRedo) {
  Fixture f;
  f.send(typed("select a"));
  f.send(typed("\n"));
  for (char c : std::string("from t")) f.send(typed(std::string(1, c)));  // one key at a time
  EXPECT_EQ(f.editor.text(), "select a\nfrom t");
  EXPECT_TRUE(f.editor.take_dirty());
  EXPECT_FALSE(f.editor.take_dirty());

  // Control+Shift+Left selects the word before the caret; copy, then paste at the start.
  f.keys({"ctrl+shift+left"});
  EXPECT_EQ(f.editor.selected_text(), "t");
  f.keys({"ctrl+home", "shift+end", "ctrl+c"});
  EXPECT_EQ(f.app.clipboard_text(), "select a");
  f.keys({"ctrl+end"});
  f.send(typed(" "));
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.editor.text(), "select a\nfrom t select a");

  // Cut removes and copies.
  f.keys({"shift+home", "ctrl+x"});
  EXPECT_EQ(f.app.clipboard_text(), "from t select a");
  EXPECT_EQ(f.editor.text(), "select a\n");

  // Undo steps back through cut, paste, the space, then typed words one word at a time; redo
  // replays.
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.editor.text(), "select a\nfrom t select a");
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.editor.text(), "select a\nfrom t ");
  f.keys({"ctrl+z", "ctrl+z"});
  EXPECT_EQ(f.editor.text(), "select a\nfrom ");
  f.keys({"ctrl+shift+z", "ctrl+y"});
  EXPECT_EQ(f.editor.text(), "select a\nfrom t ");
  // A new edit after undo drops the redo branch.
  f.keys({"ctrl+z"});
  f.send(typed("!"));
  EXPECT_FALSE(f.editor.redo());
  EXPECT_EQ(f.editor.text(), "select a\nfrom t!");
}

TEST(CodeEditor, CaretMovesHomeEndWordsAndMultibyte) {
  Fixture f;
  f.send(typed("  Ünïcode word\nx"));
  f.keys({"up", "end"});
  EXPECT_EQ(f.editor.caret(), f.editor.text().find('\n'));
  f.keys({"home"});  // first to the indentation
  EXPECT_EQ(f.editor.caret(), 2u);
  f.keys({"home"});  // then to the very start
  EXPECT_EQ(f.editor.caret(), 0u);
  f.keys({"ctrl+right"});
  EXPECT_EQ(f.editor.text().substr(0, f.editor.caret()), "  Ünïcode");
  f.keys({"left"});  // one whole character back, never into a UTF-8 sequence
  EXPECT_EQ(f.editor.text().substr(0, f.editor.caret()), "  Ünïcod");
  f.keys({"ctrl+backspace"});
  EXPECT_EQ(f.editor.text(), "  e word\nx");
  f.keys({"ctrl+a", "delete"});
  EXPECT_EQ(f.editor.text(), "");
}

// One key table serves the single-line field and the editor: the same chord does the same thing
// to the same line in both, and the field leaves the multi-line keys to its parent.
TEST(EditingKeys, InputAndEditorShareOneBindingPerKey) {
  struct Case {
    const char* chord;
    bool selected;  // "some" selected (anchor 7, caret 11), else the caret alone at 11
    const char* text;
    std::size_t caret, anchor;
    const char* clipboard;
  };
  const std::string line = "select some_col, x";
  const Case cases[] = {
      {"left", false, "select some_col, x", 10, 10, "clip"},
      {"left", true, "select some_col, x", 7, 7, "clip"},
      {"right", true, "select some_col, x", 11, 11, "clip"},
      {"shift+left", false, "select some_col, x", 10, 11, "clip"},
      {"ctrl+left", false, "select some_col, x", 7, 7, "clip"},
      {"alt+right", false, "select some_col, x", 15, 15, "clip"},
      {"ctrl+shift+right", false, "select some_col, x", 15, 11, "clip"},
      {"home", false, "select some_col, x", 0, 0, "clip"},
      {"shift+end", false, "select some_col, x", 18, 11, "clip"},
      {"ctrl+home", true, "select some_col, x", 0, 0, "clip"},
      {"backspace", false, "select som_col, x", 10, 10, "clip"},
      {"backspace", true, "select _col, x", 7, 7, "clip"},
      {"ctrl+backspace", false, "select _col, x", 7, 7, "clip"},
      {"delete", false, "select somecol, x", 11, 11, "clip"},
      {"ctrl+delete", false, "select some, x", 11, 11, "clip"},
      {"ctrl+a", false, "select some_col, x", 18, 0, "clip"},
      {"ctrl+c", true, "select some_col, x", 11, 7, "some"},
      {"ctrl+x", false, "select some_col, x", 11, 11, "clip"},
      {"ctrl+x", true, "select _col, x", 7, 7, "some"},
      {"ctrl+v", false, "select someclip_col, x", 15, 15, "clip"},
      {"ctrl+v", true, "select clip_col, x", 11, 11, "clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chord) + (c.selected ? " with a selection" : ""));
    App app("test.keys", LocalState());
    app.set_clipboard_text("clip");
    TextInput input(app.local_state(), "field", {.initial = line});
    input.set_rect({0, 0, 300, 28});
    input.set_focused(true);
    input.select(c.selected ? 7 : 11, 11);
    EXPECT_TRUE(input.handle_event(key(c.chord), app));
    EXPECT_EQ(input.text(), c.text);
    EXPECT_EQ(input.caret(), c.caret);
    EXPECT_EQ(input.anchor(), c.anchor);
    EXPECT_EQ(app.clipboard_text(), c.clipboard);

    app.set_clipboard_text("clip");
    Fixture f;
    f.editor.set_text(line);
    f.editor.select(c.selected ? 7 : 11, 11);
    EXPECT_TRUE(f.editor.handle_event(key(c.chord), app));
    EXPECT_EQ(f.editor.text(), c.text);
    EXPECT_EQ(f.editor.caret(), c.caret);
    EXPECT_EQ(f.editor.anchor(), c.anchor);
    EXPECT_EQ(app.clipboard_text(), c.clipboard);
  }
  App app("test.keys", LocalState());
  TextInput input(app.local_state(), "field", {.initial = line});
  input.set_focused(true);
  Fixture f;
  f.editor.set_text(line);
  for (const char* chord : {"up", "down", "ctrl+up", "ctrl+down", "pagedown", "enter", "tab", "ctrl+z", "ctrl+y"}) {
    EXPECT_FALSE(input.handle_event(key(chord), app)) << chord;
    EXPECT_TRUE(f.editor.handle_event(key(chord), app)) << chord;
  }
  for (const char* chord : {"escape", "ctrl+enter", "shift+tab", "ctrl+q", "f5"}) {
    EXPECT_FALSE(input.handle_event(key(chord), app)) << chord;
    EXPECT_FALSE(f.editor.handle_event(key(chord), app)) << chord;
  }
  EXPECT_EQ(input.text(), line);
}

TEST(CodeEditor, PointerPlacesCaretDoubleClickSelectsWordAndDragExtends) {
  Fixture f;
  f.editor.set_text("select name from tracks");
  f.editor.set_focused(false);
  // A click far right of the only line puts the caret at its end and focuses the editor.
  f.send(press(590, 12));
  EXPECT_TRUE(f.editor.focused());
  EXPECT_EQ(f.editor.caret(), f.editor.text().size());
  // Double click on "name": find its x from the caret geometry.
  f.editor.set_caret(9);
  Rect c = *f.editor.caret_rect();
  f.send(press(c.x0, (c.y0 + c.y1) / 2, 2));
  EXPECT_EQ(f.editor.selected_text(), "name");
  f.send(Event::pointer_move({590, 12}));
  f.send(Event::pointer_up({590, 12}, PointerButton::Primary));
  EXPECT_EQ(f.editor.selected_text(), "name from tracks");
  EXPECT_EQ(f.editor.cursor({10, 10}), Cursor::Text);
  EXPECT_EQ(f.editor.cursor({700, 10}), Cursor::Default);
  // A press outside drops focus and is not consumed.
  EXPECT_FALSE(f.editor.handle_event(press(700, 10), f.app));
  EXPECT_FALSE(f.editor.focused());
}

TEST(CodeEditor, BoundEditorsOnTwoReplicasConvergeAndKeepTheirCarets) {
  vesk_doc::Document a, b;
  auto obj = make_text(a, "select 1;\nselect 2;");
  b.merge(a);
  App app("test.editor", LocalState());
  CodeEditor ea("a"), eb("b");
  ea.bind_text(a, obj);
  eb.bind_text(b, obj);
  for (CodeEditor* e : {&ea, &eb}) {
    e->set_rect({0, 0, 400, 200});
    e->set_focused(true);
  }
  // A types at the start of line 1, B at the end of line 2.
  ea.set_caret(7);
  ea.handle_event(typed("42 + "), app);
  eb.set_caret(eb.text().size() - 1);
  eb.handle_event(typed(" + 3"), app);
  std::size_t a_caret = ea.caret(), b_caret_from_end = eb.text().size() - eb.caret();
  EXPECT_TRUE(ea.take_dirty());

  a.merge(b);
  b.merge(a);
  EXPECT_TRUE(ea.pull());
  EXPECT_TRUE(eb.pull());
  EXPECT_FALSE(ea.pull());  // nothing new
  EXPECT_FALSE(ea.take_dirty());  // remote edits are not the user's
  EXPECT_EQ(ea.text(), "select 42 + 1;\nselect 2 + 3;");
  EXPECT_EQ(eb.text(), ea.text());
  EXPECT_EQ(a.text(obj), ea.text());
  EXPECT_EQ(ea.caret(), a_caret);                                 // the edit was after it
  EXPECT_EQ(eb.text().size() - eb.caret(), b_caret_from_end);     // the edit was before it
  EXPECT_EQ(eb.text().substr(0, eb.caret()), "select 42 + 1;\nselect 2 + 3");

  // Remote edits on both sides of a caret in one merge keep it between the same characters.
  ea.set_caret(ea.text().find("2 + 3"));
  eb.set_caret(0);
  eb.handle_event(typed("-- x\n"), app);
  eb.set_caret(eb.text().size());
  eb.handle_event(typed(" -- y"), app);
  a.merge(b);
  ea.pull();
  EXPECT_EQ(ea.text().substr(ea.caret(), 5), "2 + 3");

  // Undo only takes back this device's edit, even after the remote ones moved it.
  EXPECT_TRUE(ea.undo());
  EXPECT_EQ(ea.text(), "-- x\nselect 1;\nselect 2 + 3; -- y");
  b.merge(a);
  eb.pull();
  EXPECT_EQ(eb.text(), ea.text());
}

// Undo and redo take back only this device's steps, and never over a collaborator's text: a step
// whose text was rewritten is skipped (the next older one is taken), while text a collaborator
// wrote beside it stays.
TEST(CodeEditor, UndoAndRedoSkipStepsACollaboratorRewrote) {
  struct Case {
    const char* name;
    std::function<void(CodeEditor&, App&)> local;  // this device's edits, from an empty text
    std::function<void(vesk_doc::Document&, const vesk_doc::ObjId&)> remote;
    bool redo;  // the step under test is a redo (after local, then undo)
    bool taken;
    const char* after;
  };
  auto splice = [](std::size_t pos, std::size_t del, std::string ins) {
    return [=](vesk_doc::Document& d, const vesk_doc::ObjId& o) { ASSERT_TRUE(d.splice_text(o, pos, del, ins)); };
  };
  auto type = [](std::string t) { return [=](CodeEditor& e, App& app) { e.handle_event(typed(t), app); }; };
  auto two_steps = [](CodeEditor& e, App& app) {
    e.handle_event(typed("abc"), app);
    e.set_caret(3);  // a caret move ends the step
    e.handle_event(typed("xyz"), app);
  };
  auto replace_b = [](CodeEditor& e, App& app) {
    e.handle_event(typed("abc"), app);
    e.select(1, 2);
    e.handle_event(typed("X"), app);
  };
  const Case cases[] = {
      {"rewritten inside", type("abc"), splice(1, 1, "X"), false, false, "aXc"},
      {"typed into", type("abc"), splice(2, 0, "Q"), false, false, "abQc"},
      {"deleted", type("abc"), splice(0, 3, ""), false, false, ""},
      {"typed before it", type("abc"), splice(0, 0, "X"), false, true, "X"},
      {"typed after it", type("abc"), splice(3, 0, "X"), false, true, "X"},
      {"newest rewritten, older taken", two_steps, splice(4, 1, "Q"), false, true, "xQz"},
      {"redo over rewritten text", replace_b, splice(1, 1, "Q"), true, false, "aQc"},
      {"redo beside new text", replace_b, splice(0, 0, "> "), true, true, "> aXc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_doc::Document a, b;
    auto obj = make_text(a, "");
    App app("test.editor", LocalState());
    CodeEditor ea("a");
    ea.bind_text(a, obj);
    ea.set_focused(true);
    c.local(ea, app);
    if (c.redo) {
      ASSERT_TRUE(ea.undo());
    }
    b.merge(a);
    c.remote(b, obj);
    b.commit();
    a.merge(b);
    ea.pull();
    EXPECT_EQ(c.redo ? ea.redo() : ea.undo(), c.taken);
    EXPECT_EQ(ea.text(), c.after);
    b.merge(a);
    EXPECT_EQ(b.text(obj), c.after);  // what the collaborator sees
  }
}

TEST(CodeEditor, SetValueAndKeyActionsThroughSemanticIds) {
  Fixture f;
  f.editor.set_accessible("SQL query", "db.editor.sql");
  EXPECT_TRUE(f.editor.perform_semantic_action("db.editor.sql", {SemanticActionKind::SetValue, "select 1"}, f.app));
  EXPECT_EQ(f.editor.text(), "select 1");
  f.editor.set_caret(8);
  std::string id = key_action::encode(key("shift+home"));
  EXPECT_EQ(id, "vesk.key-action:shift+home");
  EXPECT_TRUE(f.editor.perform_semantic_action(id, {}, f.app));
  EXPECT_EQ(f.editor.selected_text(), "select 1");
  EXPECT_TRUE(f.editor.perform_semantic_action("vesk.key-action:ctrl+z", {}, f.app));
  EXPECT_EQ(f.editor.text(), "");
  EXPECT_FALSE(f.editor.perform_semantic_action("vesk.key-action:ctrl+nonsense", {}, f.app));
  f.editor.set_focused(false);
  EXPECT_FALSE(f.editor.perform_semantic_action("vesk.key-action:ctrl+z", {}, f.app));

  auto node = f.editor.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role, Role::MultilineTextField);
  EXPECT_EQ(node->id, "db.editor.sql");
  EXPECT_EQ(node->label, "SQL query");
  EXPECT_EQ(node->value, "");
}

TEST(CodeEditor, SoftWrapContentHeightAndScrolling) {
  Fixture f;
  double L = f.editor.line_height();
  ASSERT_GT(L, 5);
  EXPECT_NEAR(f.editor.content_height(), L + 16, 0.5);
  f.editor.set_text(std::string(400, 'x'));
  Canvas canvas(600, 300);
  auto ctx = canvas.ctx();
  f.editor.draw_embedded(ctx);  // lays out the visible line exactly
  double wrapped = f.editor.content_height();
  EXPECT_GT(wrapped, 3 * L);
  f.editor.set_wrap_width(std::nullopt);
  EXPECT_NEAR(f.editor.content_height(), L + 16, 0.5);

  // A text taller than the rectangle scrolls to keep the caret in view.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "line " + std::to_string(i) + "\n";
  f.editor.set_text(many);
  f.keys({"ctrl+end"});
  EXPECT_GT(f.editor.scroll_y(), 0);
  EXPECT_NEAR(f.editor.scroll_y(), f.editor.content_height() - 300, 1.0);
  f.editor.handle_event(Event::wheel({10, 10}, 0, 100, WheelUnit::Lines), f.app);
  EXPECT_EQ(f.editor.scroll_y(), 0);
}

TEST(CodeEditor, AKeystrokeLaysOutOnlyTheChangedAndVisibleLines) {
  Fixture f;
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "select col_" + std::to_string(i) + " from t; -- row\n";
  f.editor.set_text(big);
  Canvas canvas(600, 300);
  auto ctx = canvas.ctx();
  f.editor.draw_embedded(ctx);
  std::size_t visible = f.editor.layouts_built();
  EXPECT_LT(visible, 40u);
  f.editor.set_caret(big.size() / 2);
  f.send(typed("x"));
  f.editor.draw_embedded(ctx);
  std::size_t after = f.editor.layouts_built();
  // The caret's line, then at most one screenful around it.
  EXPECT_LT(after - visible, 45u);
  f.send(typed("y"));
  f.editor.draw_embedded(ctx);
  EXPECT_LE(f.editor.layouts_built() - after, 2u);
}
