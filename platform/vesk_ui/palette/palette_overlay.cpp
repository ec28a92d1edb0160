/*
 * Wraps the application's root widget so the command palette can sit on top of it. Most Widget
 * calls go straight to the root; drawing, events, accessibility, semantic actions, control
 * bindings, frames, cursor and update also consult the palette. The nested Host adapts the root
 * and App to PaletteHost. It numbers each run the palette starts and keeps, per run, either the
 * invocation still to follow or its settled status. The palette is handed that Host when it opens,
 * and update advances its run after the root updates each frame.
 */
#include "vesk_ui/palette/palette_overlay.h"

#include <map>
#include <variant>

#include "vesk_actions/registry.h"
#include "vesk_actions/resource.h"
#include "vesk_ui/app.h"
#include "vesk_ui/search/search_provider.h"

namespace vesk_ui {

// The palette's way to the root and to the App's services. A collaborative action (a kind the
// registry decodes) is dispatched at once; anything else becomes an invocation, interactive when
// tracked, immediate otherwise, which the loop offers to the root before the next frame.
class PaletteOverlay::Host final : public PaletteHost {
 public:
  // Holds references only, so the root and App must outlive the Host; PaletteOverlay owns it.
  Host(Widget& root, App& app) : root_(root), app_(app) {}

  // Each query is answered by the root with the App passed along; the Host adds nothing.
  std::vector<std::shared_ptr<SearchProvider>> search_providers() override { return root_.search_providers(app_); }
  std::vector<vesk_actions::Resource> application_resources() override { return root_.application_resources(app_); }
  std::optional<vesk_actions::Resource> resolve_resource(std::string_view address) override {
    return root_.resolve_resource(address, app_);
  }

  std::expected<std::uint64_t, std::string> start(const vesk_actions::EncodedAction& action, bool tracked) override {
    // The id is taken before either branch, so a dispatch that fails still uses up a number; ids
    // count up from 1.
    std::uint64_t run = ++last_run_;
    vesk_actions::ActionRegistry* registry = app_.action_registry_mut();
    // Without a registry, or for a kind it does not contain, the action becomes an invocation
    // instead.
    if (registry && registry->contains(action.kind)) {
      auto dispatched = root_.dispatch_action(action, app_);
      // No entry is stored on failure, so a later status for this id reports the action as no
      // longer known.
      if (!dispatched) return std::unexpected(dispatched.error());
      app_.request_frame();
      // Stored already settled, so status returns it as is and cancel returns false for it.
      runs_[run] = PaletteRunStatus{PaletteRunStatus::Phase::Completed, {}};
      return run;
    }
    // The variant keeps the InvocationId, and status polls the App's invocation host for it later.
    runs_[run] = app_.invocations().start(action.kind, action.payload,
                                          tracked ? InvocationMode::Interactive : InvocationMode::Immediate);
    return run;
  }

  // A settled status is returned unchanged. A missing invocation reads as Failed, and a running
  // one as Running. A finished one has its outcome taken and cached in place of the id.
  PaletteRunStatus status(std::uint64_t run) override {
    auto it = runs_.find(run);
    if (it == runs_.end()) return {PaletteRunStatus::Phase::Failed, "The action is no longer known"};
    if (auto* done = std::get_if<PaletteRunStatus>(&it->second)) return *done;
    const InvocationId& id = std::get<InvocationId>(it->second);
    const InvocationHost::Invocation* inv = app_.invocations().find(id);
    if (inv == nullptr) return {PaletteRunStatus::Phase::Failed, "The action is no longer known"};
    if (inv->phase != InvocationHost::Phase::Finished) {
      PaletteRunStatus running{PaletteRunStatus::Phase::Running, {}};
      // A refusal keeps the phase Running; for example a refusal reading "busy" becomes the
      // message "Cannot cancel: busy".
      if (inv->cancel_refused) running.message = "Cannot cancel: " + *inv->cancel_refused;
      return running;
    }
    // Because the settled status replaces the id below, later calls for this run never reach this
    // point again.
    auto outcome = app_.invocations().take_outcome(id);
    PaletteRunStatus status{PaletteRunStatus::Phase::Failed, "The action ended without an answer"};
    if (outcome) {
      using Kind = InvocationHost::Outcome::Kind;
      switch (outcome->kind) {
        case Kind::Completed: status = {PaletteRunStatus::Phase::Completed, {}}; break;
        case Kind::Failed: status = {PaletteRunStatus::Phase::Failed, outcome->message}; break;
        case Kind::Cancelled: status = {PaletteRunStatus::Phase::Cancelled, outcome->message}; break;
        // Nothing accepted the invocation, which the palette shows as a failure.
        case Kind::NotHandled:
          status = {PaletteRunStatus::Phase::Failed, "Nothing in this window carries out this action"};
          break;
      }
    }
    it->second = status;
    return status;
  }

  // Unknown runs, dispatched runs and runs whose status has been settled all return false;
  // otherwise the invocation host's answer decides.
  bool cancel(std::uint64_t run) override {
    auto it = runs_.find(run);
    if (it == runs_.end()) return false;
    auto* id = std::get_if<InvocationId>(&it->second);
    return id && app_.invocations().cancel(*id);
  }

 private:
  Widget& root_;
  App& app_;
  std::uint64_t last_run_ = 0;
  // Entries are never erased here, so settled statuses stay answerable for the Host's lifetime.
  std::map<std::uint64_t, std::variant<InvocationId, PaletteRunStatus>> runs_;
};

PaletteOverlay::PaletteOverlay(Widget& root, App& app)
    : root_(root), host_(std::make_unique<Host>(root, app)), palette_(app.local_state()) {}

PaletteOverlay::~PaletteOverlay() = default;

// The palette is given the Host on every open.
void PaletteOverlay::open_palette() {
  palette_.open(*host_);
}

// The root updates first; the palette then learns the window size and, only while open, advances
// its run.
void PaletteOverlay::update(App& app) {
  root_.update(app);
  palette_.set_window(app.window_size());
  if (palette_.is_open()) palette_.update_run();
}

// The palette takes no part in layout; layout and bounds are entirely the root's.
NodeId PaletteOverlay::build_layout(LayoutTree& tree) { return root_.build_layout(tree); }

Size PaletteOverlay::measure(std::optional<double> known_width, std::optional<double> known_height, Size available) {
  return root_.measure(known_width, known_height, available);
}

void PaletteOverlay::apply_layout(const LayoutTree& tree, NodeId node, Point parent_origin) {
  root_.apply_layout(tree, node, parent_origin);
  bounds_ = root_.bounds();
}

// The palette is painted after the root so it appears on top.
void PaletteOverlay::draw(DrawContext& ctx) {
  root_.draw(ctx);
  if (palette_.is_open()) palette_.draw(ctx);
}

// An open palette takes every event, so the root sees none; when closed, the open chord is
// consumed before the root can see it.
bool PaletteOverlay::handle_event(const Event& event, App& app) {
  if (palette_.is_open()) return palette_.handle_event(event, app);
  if (CommandPalette::is_open_chord(event)) {
    open_palette();
    return true;
  }
  return root_.handle_event(event, app);
}

std::optional<AccessNode> PaletteOverlay::accessibility() const {
  std::optional<AccessNode> node = root_.accessibility();
  if (!palette_.is_open()) return node;
  // If the root offers no node, a bare Window node with the root's bounds gives the palette's node
  // a parent.
  if (!node) node = AccessNode(Role::Window, "", "", root_.bounds());
  if (auto palette = palette_.accessibility()) node->children.push_back(std::move(*palette));
  return node;
}

bool PaletteOverlay::perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) {
  if (palette_.is_open()) {
    // A modal palette answers its own ids and keeps the view underneath out of reach.
    return palette_.perform_semantic_action(id, action, app);
  }
  return root_.perform_semantic_action(id, action, app);
}

std::vector<ControlActionBinding> PaletteOverlay::control_action_bindings() const {
  // Bindings come from the combined tree when there is one, so the palette's controls count while
  // open.
  if (auto node = accessibility()) return widget::semantic_action_bindings(*node);
  return root_.control_action_bindings();
}

// Either side needing a frame keeps the loop drawing.
bool PaletteOverlay::needs_frame(Instant now) const { return root_.needs_frame(now) || palette_.needs_frame(now); }

Cursor PaletteOverlay::cursor(Point p) const { return palette_.is_open() ? palette_.cursor(p) : root_.cursor(p); }

// Typed actions, invocation polls and the resource and search queries below reach the root even
// while the palette is open.
TypedActionAnswer PaletteOverlay::perform_typed_action(const TypedAction& action, App& app) {
  return root_.perform_typed_action(action, app);
}

InvocationPoll PaletteOverlay::poll_invocation(const InvocationId& id, bool cancel, App& app) {
  return root_.poll_invocation(id, cancel, app);
}

std::vector<std::shared_ptr<SearchProvider>> PaletteOverlay::search_providers(App& app) {
  return root_.search_providers(app);
}

std::vector<vesk_actions::Resource> PaletteOverlay::application_resources(App& app) {
  return root_.application_resources(app);
}

vesk_actions::ResourcePage PaletteOverlay::application_resources_page(std::size_t start, std::size_t limit, App& app) {
  return root_.application_resources_page(start, limit, app);
}

std::optional<vesk_actions::Resource> PaletteOverlay::resolve_resource(std::string_view address, App& app) {
  return root_.resolve_resource(address, app);
}

std::expected<void, std::string> PaletteOverlay::dispatch_action(const vesk_actions::EncodedAction& action, App& app) {
  return root_.dispatch_action(action, app);
}

}  // namespace vesk_ui
