// Resources: the addressable things an application offers to the platform's command and search
// surfaces (a connection, a table, the current result …), each with the action specs a person
// can run on it. An action is named by its resource address plus an action id (ActionAddress).
// Plain values built by the application on the UI thread and copied to any thread that asks;
// an execution closure captures values only, so a copy may run anywhere.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_actions/encoded_action.h"

namespace vesk_actions {

// The arguments a surface collected before running an action. A text parameter comes back
// under kValueArgument.
inline constexpr std::string_view kValueArgument = "value";

class ActionArgs {
 public:
  ActionArgs() = default;
  static ActionArgs with_value(std::string value);

  ActionArgs& set_text(std::string name, std::string value);
  // The text argument of that name; none when it was not given (callers decide what absent means).
  std::optional<std::string_view> text(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// A free-text parameter the surface asks for before running the action.
struct TextParameter {
  std::string label;           // shown above the field, e.g. "Connection name"
  std::string suggested_text;  // offered pre-filled and selected, so typing replaces it
  bool operator==(const TextParameter&) const = default;
};

// What running an action does, as far as a surface needs to know: whether it only brings
// something into view or does work that changes things and may take a while.
struct ActionEffects {
  bool read_only = false;   // changes nothing anywhere
  bool idempotent = false;  // running it twice does what running it once does
  bool tracked = true;      // the surface follows it until it ends and offers to cancel it

  // Brings something into view: read-only, idempotent, finished at once.
  static ActionEffects reveal() { return {true, true, false}; }
  // Does work: may change things, may take a while, followed until it ends.
  static ActionEffects command() { return {false, false, true}; }
  bool operator==(const ActionEffects&) const = default;
};

// Why an action cannot run right now: a stable code for programs and a sentence for people.
struct Unavailable {
  std::string code;
  std::string message;
  bool operator==(const Unavailable&) const = default;
};

// Builds the encoded action from the collected arguments; an error text when they do not make
// one. Must not throw (a throw is caught and reported as an error).
using ActionExecution = std::function<std::expected<EncodedAction, std::string>(const ActionArgs&)>;

struct ActionSpec {
  std::string id;     // unique within its resource, e.g. "rename"
  std::string label;  // e.g. "Rename"
  std::optional<TextParameter> parameter;
  bool is_destructive = false;  // surfaces ask before running it
  ActionEffects effects = ActionEffects::command();
  std::optional<Unavailable> unavailable;
  // What running it produces when there is no execution closure.
  EncodedAction action;
  // Set for specs whose encoded action depends on the arguments (a parameter's text).
  ActionExecution execution;

  ActionSpec() = default;
  ActionSpec(std::string id, std::string label, EncodedAction action = {});

  ActionSpec& with_parameter(std::string label, std::string suggested_text);
  ActionSpec& destructive(bool on = true);
  ActionSpec& with_effects(ActionEffects effects);
  ActionSpec& with_execution(ActionExecution closure);
  ActionSpec& unavailable_because(std::string code, std::string message);

  bool available() const { return !unavailable.has_value(); }
  // The encoded action to run with these arguments: the execution closure's answer when there is
  // one, else the fixed action. Fails for an unavailable spec (with its message) and for a spec
  // that produces nothing.
  std::expected<EncodedAction, std::string> resolve(const ActionArgs& args) const;
};

struct Resource {
  std::string address;  // unique within the application's catalogue
  std::string kind;     // e.g. "database.table"
  std::string title;
  std::vector<ActionSpec> actions;

  // The spec with this id, or null.
  const ActionSpec* action(std::string_view id) const;
};

// One page of an application's resources; `next_start` names the next page when there is one.
struct ResourcePage {
  std::vector<Resource> items;
  std::optional<std::size_t> next_start;
};

// A resource address plus one of its action ids, in a text form that survives any characters
// in either part (addresses may hold "/", ":", "#" and spaces). Encoded form:
// escape(resource) "#" escape(action), where escape writes "%" as "%25" and "#" as "%23".
struct ActionAddress {
  std::string resource;
  std::string action;

  std::string encode() const;
  // Refuses empty parts, a missing or second "#", and bad "%" sequences.
  static std::expected<ActionAddress, std::string> decode(std::string_view text);
  bool operator==(const ActionAddress&) const = default;
};

// Checks that an execution closure produced an action of the kind the caller will route it as
// (an operation must not turn into a collaborative action on the way, or the reverse).
std::expected<EncodedAction, std::string> enforce_operation_type(EncodedAction action, std::string_view kind);

}  // namespace vesk_actions
