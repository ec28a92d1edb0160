/*
 * Names roles, states and semantic actions by table position, searches an accessibility tree by
 * semantic id, lists the nodes that accept actions, and writes a node tree as JSON. Each name
 * table must stay in the order of its enum, because lookups index by the enum value and parsing
 * returns the position; at() throws std::out_of_range for a value past the table.
 */
#include "vesk_ui/access.h"

#include <array>
#include <nlohmann/json.hpp>

namespace vesk_ui {

namespace {
// Position i names the Role whose value is i.
constexpr std::array<std::string_view, 24> kRoleNames{
    "window", "group", "label", "button", "toggle-button", "check-box", "link",
    "list", "list-item", "tree", "tree-item", "tab-list", "tab", "tab-panel", "toolbar",
    "text-field", "multiline-text-field", "table", "status", "adjustable", "menu", "menu-item",
    "dialog", "image"};
// Position i names the State with bit 1 << i.
constexpr std::array<std::string_view, 10> kStateNames{
    "selected", "expanded", "collapsed", "disabled", "focused", "busy", "pressed", "checked",
    "focusable", "modal"};
// Position i names the SemanticActionKind whose value is i, both for naming and for parsing.
constexpr std::array<std::string_view, 7> kActionNames{
    "click", "focus", "select", "increment", "decrement", "context-menu", "set-value"};
}  // namespace

std::string_view role_name(Role role) { return kRoleNames.at(static_cast<std::size_t>(role)); }

// Walks bits 0 to 9 in order, so names come out in table order whatever order states were set in.
std::vector<std::string_view> States::names() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kStateNames.size(); ++i)
    if (bits_ & (1u << i)) out.push_back(kStateNames[i]);
  return out;
}

AccessNode::AccessNode(Role r, std::string l, std::string semantic_id, Rect b)
    : role(r), label(std::move(l)), id(std::move(semantic_id)), bounds(b) {}

// Pre-order search: the node itself, then each child subtree from left to right; the first match
// wins. A node with an empty id never matches, even when semantic_id is empty.
const AccessNode* AccessNode::find(std::string_view semantic_id) const {
  if (!id.empty() && id == semantic_id) return this;
  for (const AccessNode& c : children)
    if (const AccessNode* hit = c.find(semantic_id)) return hit;
  return nullptr;
}

std::string_view semantic_action_name(SemanticActionKind kind) {
  return kActionNames.at(static_cast<std::size_t>(kind));
}

// Exact, case-sensitive match against the action names; any other text gives nullopt.
std::optional<SemanticActionKind> parse_semantic_action(std::string_view name) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i)
    if (kActionNames[i] == name) return static_cast<SemanticActionKind>(i);
  return std::nullopt;
}

namespace widget {

namespace {
// The actions offered per role; roles not listed accept Click and Focus.
std::vector<SemanticActionKind> actions_for(Role role) {
  using K = SemanticActionKind;
  switch (role) {
    case Role::Adjustable: return {K::Increment, K::Decrement, K::Click, K::Focus, K::ContextMenu};
    case Role::TextField:
    case Role::MultilineTextField: return {K::Click, K::Focus, K::SetValue};
    case Role::Tab:
    case Role::ListItem:
    case Role::TreeItem: return {K::Click, K::Focus, K::Select};
    case Role::ToggleButton:
    case Role::CheckBox: return {K::Click, K::Select};
    default: return {K::Click, K::Focus};
  }
}

// A node without an id is skipped, but its children are still visited.
void collect(const AccessNode& node, std::vector<ControlActionBinding>& out) {
  if (!node.id.empty()) out.push_back({node.id, node.label, node.role, actions_for(node.role)});
  for (const AccessNode& c : node.children) collect(c, out);
}
}  // namespace

std::vector<ControlActionBinding> semantic_action_bindings(const AccessNode& root) {
  std::vector<ControlActionBinding> out;
  collect(root, out);
  return out;
}

}  // namespace widget

// Every key is always present: a missing description, value or id becomes null, bounds becomes
// [x0, y0, x1, y1], states a list of names, and children are converted recursively in order.
nlohmann::json access_to_json(const AccessNode& node) {
  nlohmann::json j = nlohmann::json::object();
  j["role"] = role_name(node.role);
  j["label"] = node.label;
  j["description"] = node.description ? nlohmann::json(*node.description) : nlohmann::json(nullptr);
  j["value"] = node.value ? nlohmann::json(*node.value) : nlohmann::json(nullptr);
  j["id"] = node.id.empty() ? nlohmann::json(nullptr) : nlohmann::json(node.id);
  j["bounds"] = {node.bounds.x0, node.bounds.y0, node.bounds.x1, node.bounds.y1};
  nlohmann::json states = nlohmann::json::array();
  for (std::string_view s : node.states.names()) states.push_back(s);
  j["states"] = std::move(states);
  nlohmann::json kids = nlohmann::json::array();
  for (const AccessNode& c : node.children) kids.push_back(access_to_json(c));
  j["children"] = std::move(kids);
  return j;
}

}  // namespace vesk_ui
