// PaletteOverlay: what the frame loop treats as the root. It wraps the application's root and
// owns the command palette, opened with Control+K or Control+Shift+P: while open it takes every
// event, paints above the root and joins its node to the root's tree; the rest passes through.
// Created by the frame loop for one run; UI thread only.
#pragma once

#include <memory>

#include "vesk_ui/palette/command_palette.h"
#include "vesk_ui/palette/palette_host.h"
#include "vesk_ui/widget.h"

namespace vesk_ui {

class PaletteOverlay final : public Widget {
 public:
  PaletteOverlay(Widget& root, App& app);
  ~PaletteOverlay() override;

  CommandPalette& palette() { return palette_; }
  const CommandPalette& palette() const { return palette_; }
  void open_palette();

  void update(App& app) override;
  NodeId build_layout(LayoutTree& tree) override;
  Size measure(std::optional<double> known_width, std::optional<double> known_height, Size available) override;
  void apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) override;
  void draw(DrawContext& ctx) override;
  bool handle_event(const Event& event, App& app) override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) override;
  std::vector<ControlActionBinding> control_action_bindings() const override;
  bool needs_frame(Instant now) const override;
  std::optional<Instant> wake_at(Instant now) const override { return root_.wake_at(now); }
  Cursor cursor(Point p) const override;
  TypedActionAnswer perform_typed_action(const TypedAction& action, App& app) override;
  InvocationPoll poll_invocation(const InvocationId& id, bool cancel, App& app) override;
  std::vector<std::shared_ptr<SearchProvider>> search_providers(App& app) override;
  std::vector<vesk_actions::Resource> application_resources(App& app) override;
  vesk_actions::ResourcePage application_resources_page(std::size_t start, std::size_t limit, App& app) override;
  std::optional<vesk_actions::Resource> resolve_resource(std::string_view address, App& app) override;
  std::expected<void, std::string> dispatch_action(const vesk_actions::EncodedAction& action, App& app) override;
  std::vector<Widget*> children() const override { return {&root_}; }

 private:
  class Host;

  Widget& root_;
  std::unique_ptr<Host> host_;
  CommandPalette palette_;
};

}  // namespace vesk_ui
