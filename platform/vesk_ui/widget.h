// The Widget protocol: what the frame loop calls on the root widget (and parents call on their
// children) every frame, in this order: update, build_layout, apply_layout, draw; then events and
// semantic actions as they arrive. Widgets live on the UI thread and are owned by their parent;
// the root is owned by the frame loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/access.h"
#include "vesk_ui/event.h"
#include "vesk_ui/geometry.h"
#include "vesk_ui/invocation.h"
#include "vesk_ui/layout.h"

namespace vesk_actions {
struct EncodedAction;
struct Resource;
struct ResourcePage;
}  // namespace vesk_actions

namespace vesk_ui {

class App;
class SearchProvider;
class Scene;
class TextRenderer;
struct Theme;

using Instant = std::chrono::steady_clock::time_point;

enum class Cursor : unsigned char { Default, Pointer, Text, ResizeVertical };

struct DrawContext {
  Scene& scene;
  TextRenderer& text;
  const Theme& theme;
  Transform transform;  // logical pixels to device pixels at the start of the draw call
  double scale_factor = 1.0;
  Instant now;
};

class Widget {
 public:
  virtual ~Widget() = default;

  // Application-level update before each frame: the place to read the shared document
  // (App::document) and to apply results that arrived from other threads.
  virtual void update(App& app) { (void)app; }
  // Adds this widget's node (and its children's) to the tree; returns the node.
  virtual NodeId build_layout(LayoutTree& tree) { return tree.add({}, {}, this); }
  // Size for a measured dimension: the known width and height where given, else the definite
  // available size.
  virtual Size measure(std::optional<double> known_width, std::optional<double> known_height, Size available) {
    return {known_width.value_or(available.width), known_height.value_or(available.height)};
  }
  // Reads the computed layout; `parent_origin` is the parent's absolute top-left corner.
  virtual void apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) {
    Point at = tree.location(node);
    bounds_ = Rect::from_origin_size({parent_origin.x + at.x, parent_origin.y + at.y}, tree.size(node));
  }
  virtual void draw(DrawContext& ctx) { (void)ctx; }
  // True when the event was consumed. The default offers it to the children, topmost (last)
  // first; pointer events only to children whose bounds contain the position.
  virtual bool handle_event(const Event& event, App& app);
  // This widget's accessibility node, with its children's nodes inside; none when it publishes
  // nothing of its own.
  virtual std::optional<AccessNode> accessibility() const { return std::nullopt; }
  // True when the action was handled. The default offers it to the children.
  virtual bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app);
  // The controls this widget offers as invocable actions: by default every node of its
  // accessibility tree that has a semantic id.
  virtual std::vector<ControlActionBinding> control_action_bindings() const;
  // Whether another frame is wanted now (animations, work in flight). The default asks children.
  virtual bool needs_frame(Instant now) const;
  // When a widget that wants no frame now will want one without further input (a message that
  // starts to fade later); the loop sleeps until then instead of drawing frames that change
  // nothing. The default asks children and takes the earliest.
  virtual std::optional<Instant> wake_at(Instant now) const;
  // The cursor over `p`. The default asks the child under the pointer.
  virtual Cursor cursor(Point p) const;
  // The typed-action entry, asked of the root: carry out an action of `action.kind` under its
  // invocation id and mode, answering at once (not handled, completed, failed, or started and to
  // be polled). The default handles nothing.
  virtual TypedActionAnswer perform_typed_action(const TypedAction& action, App& app);
  // The invocation poll, asked of the root once per frame for each invocation that answered
  // started: its news, and with `cancel` a request to cancel it. The default has no news.
  virtual InvocationPoll poll_invocation(const InvocationId& id, bool cancel, App& app);
  // The command and search surfaces, asked of the root. The application's search providers
  // (each call may create them afresh; they may be queried from any thread); its own resources
  // (its commands), whole or in pages; a resource by address; and the action dispatch for
  // collaborative actions (kinds in the action registry), which applies one to the shared
  // document. The defaults offer nothing and dispatch nothing.
  virtual std::vector<std::shared_ptr<SearchProvider>> search_providers(App& app);
  virtual std::vector<vesk_actions::Resource> application_resources(App& app);
  virtual vesk_actions::ResourcePage application_resources_page(std::size_t start, std::size_t limit, App& app);
  virtual std::optional<vesk_actions::Resource> resolve_resource(std::string_view address, App& app);
  virtual std::expected<void, std::string> dispatch_action(const vesk_actions::EncodedAction& action, App& app);
  // Children, in paint order, for event routing and focus.
  virtual std::vector<Widget*> children() const { return {}; }

  Rect bounds() const { return bounds_; }
  void set_bounds(Rect r) { bounds_ = r; }

 protected:
  Rect bounds_;
};

}  // namespace vesk_ui
