// ContextMenu: a popup list of actions anchored to a rectangle (a divider, a button), operated
// with the pointer and the keyboard (arrows, Home/End, Enter or Space, Escape) and by semantic
// id. The owner opens it, lays it out on every frame and takes the activated item; the menu
// never acts on its own. Owned by its parent widget; UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vesk_ui/widget.h"

namespace vesk_ui {

struct MenuItem {
  std::string label;
  std::string id;  // semantic id
  bool enabled = true;
};

class ContextMenu : public Widget {
 public:
  ContextMenu(std::string id, std::string label, std::vector<MenuItem> items);

  const std::string& id() const { return id_; }
  const std::vector<MenuItem>& items() const { return items_; }
  void set_items(std::vector<MenuItem> items);

  // Opens below `anchor` (above it when there is no room below), kept inside `within`.
  void open_anchored(Rect anchor, Rect within);
  // Places an open menu again for a moved anchor; `inset` is applied to the anchor first, so a
  // negative inset keeps that much room between anchor and menu.
  void reanchor(Rect anchor, Rect within, double inset = 0);
  void close();
  bool is_open() const { return open_; }
  // Keyboard focus on the first enabled item (menus opened from the keyboard start there).
  void focus_first_action();
  std::optional<std::size_t> focused_item() const { return focused_; }
  // Activates item i as a click would: it becomes the activated item and the menu closes.
  // Disabled items and indexes out of range are ignored.
  bool click_item(std::size_t i);
  // The item the user chose, once.
  std::optional<std::size_t> take_activated();

  Rect item_rect(std::size_t i) const;
  Rect panel_rect() const { return panel_; }

  // --- Widget. Events are consumed while open: keys, presses inside the panel, and a press
  // outside it, which closes the menu and is then left for others (returns false).
  void draw(DrawContext& ctx) override;
  bool handle_event(const Event& event, App& app) override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) override;
  Cursor cursor(Point p) const override;

  static constexpr double kItemHeight = 28.0;
  static constexpr double kPadding = 4.0;

 private:
  Size panel_size() const;
  void place(Rect anchor, Rect within);
  void move_focus(int direction);
  std::optional<std::size_t> item_at(Point p) const;

  std::string id_;
  std::string label_;
  std::vector<MenuItem> items_;
  bool open_ = false;
  Rect panel_;
  std::optional<std::size_t> focused_;
  std::optional<std::size_t> hovered_;
  std::optional<std::size_t> activated_;
  mutable std::optional<double> label_width_;  // widest label, measured once per item set
};

}  // namespace vesk_ui
