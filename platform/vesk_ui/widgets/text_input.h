// TextInput: a single-line text field with caret, selection, clipboard and optional masking.
// Its value lives in the device's local state under the field's key, so it survives between
// runs; a secret key (a password) is kept in memory only and a masked field never shows, copies
// or publishes its text. Owned by its parent widget, which places it and gives it focus; UI
// thread only.
#pragma once

#include <optional>
#include <string>

#include "vesk_ui/local_state.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/text_keys.h"

namespace vesk_ui {

struct TextInputOptions {
  bool masked = false;            // shows a bullet per character; nothing can be copied out
  bool secret = false;            // the local-state key is kept in memory only
  std::string initial;            // the value when the key holds none yet
  std::string placeholder;        // shown, dimmed, while the field is empty
  std::string label;              // the accessible label
  std::string semantic_id;
  double text_size = 13.0;
};

class TextInput : public Widget, private text_keys::EditableText {
 public:
  // `state` must outlive the input (it is the App's local state in practice).
  TextInput(LocalState& state, std::string key, TextInputOptions options = {});

  const std::string& key() const { return key_; }
  const std::string& text() const override { return text_; }
  // Replaces the value (and stores it); the caret goes to the end.
  void set_text(std::string_view text);
  bool masked() const { return options_.masked; }
  void set_accessible(std::string label, std::string semantic_id);
  const std::string& semantic_id() const { return options_.semantic_id; }

  bool focused() const { return focused_; }
  // Losing focus drops the selection and any drag.
  void set_focused(bool focused);
  std::size_t caret() const override { return caret_; }
  std::size_t anchor() const override { return anchor_; }
  void select(std::size_t anchor, std::size_t caret) override;
  // True once after the user changed the value.
  bool take_changed();

  // The field's rectangle; its text is laid out inside, 10 px in from the left.
  void set_rect(Rect r) {
    bounds_ = r;
    keep_caret_visible();
  }

  // --- Widget.
  NodeId build_layout(LayoutTree& tree) override;
  void draw(DrawContext& ctx) override;
  bool handle_event(const Event& event, App& app) override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) override;
  Cursor cursor(Point p) const override;

  static constexpr double kInset = 10.0;

 private:
  // What is shown: the text, or one bullet per character when masked.
  std::string display() const;
  // Byte offset in the text <-> in the display string.
  std::size_t to_display(std::size_t pos) const;
  std::size_t from_display(std::size_t pos) const;
  std::size_t hit(Point p) const;
  // EditableText: the shared key commands edit through these.
  void replace_selection(std::string_view ins) override;
  void delete_range(std::size_t from, std::size_t to) override;
  std::size_t word_start_before(std::size_t pos) const override;
  std::size_t word_end_after(std::size_t pos) const override;
  bool may_copy() const override { return !options_.masked; }
  void store();
  void keep_caret_visible();

  LocalState& state_;
  std::string key_;
  TextInputOptions options_;
  std::string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  bool focused_ = false;
  bool dragging_ = false;
  bool changed_ = false;
  double scroll_x_ = 0;  // keeps the caret in view in a long value; updated by handlers
};

}  // namespace vesk_ui
