// The query divider between the SQL editor and the results, and its resize menu. The divider
// turns keys, accessibility actions and key-action ids into one pending request (step, reset,
// open the menu) that the workspace consumes; the workspace owns the height itself and the drag.
// The menu wraps the platform's context menu with the three height commands. Both are owned by
// DbClientApp and placed by its layout; UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/context_menu.h"

namespace db_client {

struct DividerRequest {
  enum class Kind : unsigned char { Step, Reset, OpenMenu };
  Kind kind = Kind::Step;
  double delta = 0;  // Step only

  static DividerRequest step(double d) { return {Kind::Step, d}; }
  static DividerRequest reset() { return {Kind::Reset, 0}; }
  static DividerRequest open_menu() { return {Kind::OpenMenu, 0}; }
  bool operator==(const DividerRequest&) const = default;
};

// The request a key asks for while the divider has focus; none for keys it leaves to others.
std::optional<DividerRequest> divider_request_for_key(const vesk_ui::Event& key_event);

class QueryDivider final : public vesk_ui::Widget {
 public:
  static constexpr std::string_view kTypeName = "QueryDivider";
  static constexpr std::string_view kId = "db.query-divider";
  static constexpr double kHeight = 10.0;

  // The rectangle, the editor height it stands for and whether that height is automatic.
  void set_geometry(vesk_ui::Rect rect, double editor_height, bool automatic);
  vesk_ui::Rect rect() const { return bounds_; }
  double editor_height() const { return editor_height_; }
  bool automatic() const { return automatic_; }

  bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }

  // At most one request waits; a newer one replaces it.
  std::optional<DividerRequest> take_request() { return std::exchange(request_, std::nullopt); }
  bool has_request() const { return request_.has_value(); }

  // "Automatic, 140 pixels" or "Manual, 96.5 pixels".
  std::string value_text() const;
  // The band and the grip; the grip takes the accent while the divider has focus.
  void paint(vesk_ui::DrawContext& ctx) const;

  // --- Widget.
  vesk_ui::NodeId build_layout(vesk_ui::LayoutTree& tree) override;
  void apply_layout(const vesk_ui::LayoutTree&, vesk_ui::NodeId, vesk_ui::Point) override {}
  void draw(vesk_ui::DrawContext& ctx) override { paint(ctx); }
  // Keys while focused; presses and drags are the workspace's, which owns the height.
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  // Its own id (increment, decrement, click, context menu) and "vesk.key-action:" ids of the
  // keys it handles, while it has focus.
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                               vesk_ui::App& app) override;
  vesk_ui::Cursor cursor(vesk_ui::Point p) const override;

 private:
  double editor_height_ = 0;
  bool automatic_ = true;
  bool focused_ = false;
  std::optional<DividerRequest> request_;
};

class QueryResizeMenu final : public vesk_ui::Widget {
 public:
  static constexpr std::string_view kTypeName = "QueryResizeMenu";
  static constexpr std::string_view kId = "db.query-resize-menu";

  QueryResizeMenu();

  // Opens at the divider with the first item focused, as a keyboard user expects.
  void open(vesk_ui::Rect divider, vesk_ui::Rect within);
  // Follows the divider while open.
  void reanchor(vesk_ui::Rect divider, vesk_ui::Rect within) { menu_.reanchor(divider, within, -8); }
  void close() { menu_.close(); }
  bool is_open() const { return menu_.is_open(); }
  const vesk_ui::ContextMenu& menu() const { return menu_; }
  // The command of the item the user chose, once: step(+24), step(-24) or reset.
  std::optional<DividerRequest> take_command();

  // --- Widget: the context menu's events, painting and node; the items' ids click them.
  vesk_ui::NodeId build_layout(vesk_ui::LayoutTree& tree) override;
  void apply_layout(const vesk_ui::LayoutTree&, vesk_ui::NodeId, vesk_ui::Point) override {}
  void draw(vesk_ui::DrawContext& ctx) override { menu_.draw(ctx); }
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override { return menu_.handle_event(event, app); }
  std::optional<vesk_ui::AccessNode> accessibility() const override { return menu_.accessibility(); }
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                               vesk_ui::App& app) override;
  vesk_ui::Cursor cursor(vesk_ui::Point p) const override { return menu_.cursor(p); }

 private:
  vesk_ui::ContextMenu menu_;
};

}  // namespace db_client
