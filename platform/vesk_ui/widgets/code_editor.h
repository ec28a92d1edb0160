// CodeEditor: an embedded multi-line editor with syntax highlighting (the SQL language mode),
// soft wrap, caret and selection, clipboard, undo and redo of this device's edits and
// scrolling. Bound to a text object of the shared document, local edits are written into it as
// splices and remote edits are pulled in with the caret kept beside the text around it. Layout
// and painting only touch the lines that changed and the lines that are visible. Owned by its
// parent widget; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_doc/document.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/pango_text.h"
#include "vesk_ui/widgets/text_keys.h"

namespace vesk_ui {

enum class LanguageMode : unsigned char { Plain, Sql };

class CodeEditor : public Widget, private text_keys::EditableText {
 public:
  // `id` names the editor (e.g. "sql-editor"); it is also its semantic id until
  // set_accessible gives another one.
  explicit CodeEditor(std::string id, LanguageMode mode = LanguageMode::Sql, double text_size = 13.5);
  ~CodeEditor() override;

  const std::string& id() const { return id_; }
  LanguageMode language() const { return mode_; }
  double text_size() const { return text_size_; }
  // The accessibility node's label and semantic id.
  void set_accessible(std::string label, std::string semantic_id);
  const std::string& semantic_id() const { return semantic_id_; }

  // --- Text and the shared document.
  const std::string& text() const override { return text_; }
  // Binds to a text object of `doc` (which must outlive the binding or be unbound first).
  // Binding the same object again changes nothing; another object starts a fresh history.
  void bind_text(vesk_doc::Document& doc, const vesk_doc::ObjId& text);
  void unbind();
  bool is_bound() const { return doc_ != nullptr; }
  // Shows the bound text object's current content. Remote edits keep the caret, the selection
  // and the undo history beside the text around them. Returns whether the text changed.
  bool pull();
  // Replaces the whole text as one undoable local edit (only the differing part is spliced).
  void set_text(std::string_view text);
  // True once after the user changed the text (typing, cutting, pasting, undo and redo).
  bool take_dirty();

  // --- Geometry.
  void set_rect(Rect r);
  Rect rect() const { return rect_; }
  // Soft wrap: lines wrap to fit an editor this wide (the padding is taken off); none: no wrap.
  void set_wrap_width(std::optional<double> width);
  std::optional<double> wrap_width() const { return wrap_width_; }
  // The height the whole text needs, padding included. Lines not yet laid out are estimated
  // from the monospace advance until they are first shown.
  double content_height();
  double line_height();
  double scroll_y() const { return scroll_y_; }
  void scroll_to(double y);
  // Paints into rect(): ground, visible lines, selection, caret and a scroll thumb.
  void draw_embedded(DrawContext& ctx);

  // --- Caret and selection (byte offsets on character boundaries).
  std::size_t caret() const override { return caret_; }
  std::size_t anchor() const override { return anchor_; }
  void set_caret(std::size_t pos, bool extend = false);
  void select(std::size_t anchor, std::size_t caret) override;
  void select_all();
  bool has_selection() const { return caret_ != anchor_; }
  std::string selected_text() const;
  bool focused() const { return focused_; }
  void set_focused(bool focused);
  // The caret in window coordinates (for input method popups).
  std::optional<Rect> caret_rect();

  // Undo takes back this device's newest step; redo makes the newest undone step again. Neither
  // ever touches a collaborator's text: remote edits move the steps along with the text around
  // them, and a step whose own text a collaborator has since rewritten (changed, deleted or typed
  // into) is skipped and dropped, and the next older step is tried. Text a collaborator wrote
  // beside a step stays. False when no step could be taken.
  bool undo();
  bool redo();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }

  // Performs a key event (a decoded "vesk.key-action:" id or a real key) as if it were typed
  // while focused; true when it was an editing action.
  bool perform_action(const Event& key_event, App& app);
  bool perform_action(std::string_view encoded_key_action, App& app);

  // --- Widget.
  NodeId build_layout(LayoutTree& tree) override;
  Size measure(std::optional<double> known_width, std::optional<double> known_height, Size available) override;
  void apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) override;
  void draw(DrawContext& ctx) override { draw_embedded(ctx); }
  bool handle_event(const Event& event, App& app) override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) override;
  Cursor cursor(Point p) const override;

  // For tests and benchmarks: how many line layouts were built since construction.
  std::size_t layouts_built() const { return layouts_built_; }

 private:
  struct Line {
    pango_text::PangoLayoutPtr layout;  // null until shown (or after the line changed)
    double height = 0;                  // exact once laid out, else an estimate
    std::uint8_t entry_state = 0;       // highlighting state at the line's start
  };
  enum class EditKind : unsigned char { Typing, Deleting, Other };
  // A step of the history. On both histories `inserted` is the text that stands in the document
  // now and `removed` what taking the step back restores.
  struct Edit {
    std::size_t pos = 0;
    std::string removed;
    std::string inserted;
    EditKind kind = EditKind::Other;
    Instant at;
  };

  // Text bookkeeping.
  std::size_t line_count() const { return starts_.size(); }
  std::size_t line_of(std::size_t pos) const;
  std::size_t line_end(std::size_t line) const;
  std::string_view line_text(std::size_t line) const;
  void reset_lines();
  // Mirrors a splice into text_, the line table and the layout caches.
  void apply_splice(std::size_t pos, std::size_t del, std::string_view ins);
  double estimate_height(std::size_t line) const;
  void ensure_metrics();
  void ensure_states(std::size_t line);
  Line& ensure_layout(std::size_t line);
  std::optional<double> text_width() const;
  double line_top(std::size_t line) const;  // relative to the content's top, padding excluded

  // Edits.
  bool sync_from_document();
  bool replace(std::size_t pos, std::size_t del, std::string_view ins, EditKind kind);
  void replace_selection(std::string_view ins, EditKind kind);
  void record(std::size_t pos, std::string removed, std::string inserted, EditKind kind);
  // Undo and redo alike: takes back the newest step of `from` that still stands and files its
  // inverse on `to`; the restored text ends selected or with the caret after it.
  bool take_back(std::vector<Edit>& from, std::vector<Edit>& to, bool select_restored);
  void remap_after_remote(std::string_view fresh, std::size_t pos, std::size_t old_del, std::size_t new_ins);

  // Caret geometry, in content coordinates (x from the text's left edge, y from its top).
  Rect caret_box(std::size_t pos);
  std::size_t hit(Point content);
  Point to_content(Point window) const;
  void move_vertically(double rows_or_pixels, bool pixels, bool extend);
  void ensure_caret_visible();
  void clamp_scroll();
  void after_caret_move(App* app);

  bool handle_key(const Event& e, App& app);
  // EditableText: the shared key commands edit through these; the multi-line ones are below.
  void replace_selection(std::string_view text) override;
  void delete_range(std::size_t from, std::size_t to) override;
  std::size_t line_home(std::size_t pos) const override;
  std::optional<std::string> pasteable(std::string clipboard) const override;
  bool perform_own(text_keys::Command command, bool extend, App& app) override;
  void move_page(double direction, bool extend);
  void insert_newline();

  std::string id_;
  std::string semantic_id_;
  std::string label_ = "Code editor";
  LanguageMode mode_;
  double text_size_;

  std::string text_;
  std::vector<std::size_t> starts_{0};
  std::vector<Line> lines_;
  std::size_t states_valid_ = 1;  // entry states of lines [0, states_valid_) are known
  double total_height_ = 0;       // sum of line heights
  double line_h_ = 0;
  double advance_ = 0;            // monospace advance width
  Colors palette_{};
  bool palette_set_ = false;
  std::size_t layouts_built_ = 0;

  Rect rect_;
  std::optional<double> wrap_width_;
  double scroll_y_ = 0;

  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  std::optional<double> goal_x_;
  bool focused_ = false;
  bool dragging_ = false;
  bool word_drag_ = false;
  std::size_t drag_origin_begin_ = 0, drag_origin_end_ = 0;

  vesk_doc::Document* doc_ = nullptr;
  vesk_doc::ObjId obj_{};
  std::uint64_t synced_revision_ = 0;
  bool dirty_ = false;

  std::vector<Edit> undo_;
  std::vector<Edit> redo_;
  bool break_group_ = true;
};

}  // namespace vesk_ui
