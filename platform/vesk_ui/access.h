// Accessibility nodes: what a widget publishes about itself (role, label, value, semantic id,
// bounds, states, children), the semantic actions that assistive technology and automation send
// back by id, and the JSON form the automation writes. Plain values built on the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vesk_ui/geometry.h"

namespace vesk_ui {

enum class Role : unsigned char {
  Window, Group, Label, Button, ToggleButton, CheckBox, Link,
  List, ListItem, Tree, TreeItem, TabList, Tab, TabPanel, Toolbar,
  TextField, MultilineTextField, Table, Status, Adjustable, Menu, MenuItem, Dialog, Image,
};
std::string_view role_name(Role role);

enum class State : std::uint16_t {
  Selected = 1 << 0,
  Expanded = 1 << 1,
  Collapsed = 1 << 2,
  Disabled = 1 << 3,
  Focused = 1 << 4,
  Busy = 1 << 5,
  Pressed = 1 << 6,
  Checked = 1 << 7,
  Focusable = 1 << 8,
  Modal = 1 << 9,
};

// A set of states.
class States {
 public:
  States() = default;
  States(State s) : bits_(static_cast<std::uint16_t>(s)) {}  // NOLINT: a single state reads naturally
  States& set(State s, bool on = true) {
    if (on) bits_ |= static_cast<std::uint16_t>(s);
    else bits_ &= static_cast<std::uint16_t>(~static_cast<std::uint16_t>(s));
    return *this;
  }
  bool has(State s) const { return bits_ & static_cast<std::uint16_t>(s); }
  std::vector<std::string_view> names() const;
  friend States operator|(States a, State b) { return a.set(b); }
  friend bool operator==(const States&, const States&) = default;

 private:
  std::uint16_t bits_ = 0;
};

struct AccessNode {
  Role role = Role::Group;
  std::string label;
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::string id;  // semantic id; empty: none
  Rect bounds;
  States states;
  std::vector<AccessNode> children;

  AccessNode() = default;
  AccessNode(Role r, std::string label, std::string id = {}, Rect bounds = {});
  AccessNode& with_description(std::string text) & { description = std::move(text); return *this; }
  AccessNode&& with_description(std::string text) && { description = std::move(text); return std::move(*this); }
  AccessNode& with_value(std::string text) & { value = std::move(text); return *this; }
  AccessNode&& with_value(std::string text) && { value = std::move(text); return std::move(*this); }
  AccessNode& with_state(State s, bool on = true) & { states.set(s, on); return *this; }
  AccessNode&& with_state(State s, bool on = true) && { states.set(s, on); return std::move(*this); }
  AccessNode& with_children(std::vector<AccessNode> kids) & { children = std::move(kids); return *this; }
  AccessNode&& with_children(std::vector<AccessNode> kids) && { children = std::move(kids); return std::move(*this); }

  // Depth-first search by semantic id.
  const AccessNode* find(std::string_view semantic_id) const;
};

enum class SemanticActionKind : unsigned char {
  Click, Focus, Select, Increment, Decrement, ContextMenu, SetValue,
};
std::string_view semantic_action_name(SemanticActionKind kind);
std::optional<SemanticActionKind> parse_semantic_action(std::string_view name);

struct SemanticAction {
  SemanticActionKind kind = SemanticActionKind::Click;
  std::string value;  // SetValue only
};

// One control that the platform may offer as an invocable action (command surfaces, automation).
struct ControlActionBinding {
  std::string id;
  std::string label;
  Role role = Role::Group;
  std::vector<SemanticActionKind> actions;
};

namespace widget {
// Every node of the tree with a semantic id, in depth-first order, with the actions its role
// usually accepts.
std::vector<ControlActionBinding> semantic_action_bindings(const AccessNode& root);
}  // namespace widget

nlohmann::json access_to_json(const AccessNode& node);

}  // namespace vesk_ui
