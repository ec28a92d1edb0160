/*
 * Implements the spec builders, resource lookup, spec resolution and the escaped text form of
 * ActionAddress. resolve checks in order: an unavailable reason, then the execution closure, then
 * the fixed action. encode escapes only "%" and "#", so exactly one raw "#" separates the parts
 * and decode can split on it; "db%23main#rename" decodes to resource "db#main", action "rename".
 */
#include "vesk_actions/resource.h"

#include <exception>

#include <fmt/format.h>

namespace vesk_actions {

ActionArgs ActionArgs::with_value(std::string value) {
  ActionArgs args;
  // The same name under which a surface returns a text parameter's value.
  args.set_text(std::string(kValueArgument), std::move(value));
  return args;
}

ActionArgs& ActionArgs::set_text(std::string name, std::string value) {
  // Setting a name again overwrites its value.
  texts_[std::move(name)] = std::move(value);
  return *this;
}

std::optional<std::string_view> ActionArgs::text(std::string_view name) const {
  auto it = texts_.find(name);
  if (it == texts_.end()) return std::nullopt;
  // The view points into the map and lasts until this name is set again or the args are destroyed.
  return std::string_view(it->second);
}

ActionSpec::ActionSpec(std::string id_, std::string label_, EncodedAction action_)
    : id(std::move(id_)), label(std::move(label_)), action(std::move(action_)) {}

ActionSpec& ActionSpec::with_parameter(std::string label_, std::string suggested_text) {
  parameter = TextParameter{std::move(label_), std::move(suggested_text)};
  return *this;
}

ActionSpec& ActionSpec::destructive(bool on) {
  is_destructive = on;
  return *this;
}

ActionSpec& ActionSpec::with_effects(ActionEffects e) {
  effects = e;
  return *this;
}

ActionSpec& ActionSpec::with_execution(ActionExecution closure) {
  execution = std::move(closure);
  return *this;
}

ActionSpec& ActionSpec::unavailable_because(std::string code, std::string message) {
  unavailable = Unavailable{std::move(code), std::move(message)};
  return *this;
}

std::expected<EncodedAction, std::string> ActionSpec::resolve(const ActionArgs& args) const {
  // Checked first, so an unavailable spec fails even when it has a closure.
  if (unavailable) return std::unexpected(unavailable->message);
  if (execution) {
    // The closure is application code; keep a stray exception on this side.
    try {
      auto built = execution(args);
      // A closure result without a kind becomes an error, so a successful result always names a
      // kind.
      if (built && built->kind.empty()) return std::unexpected(fmt::format("action {} produced no action kind", id));
      return built;
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("action {} failed: {}", id, e.what()));
    } catch (...) {
      return std::unexpected(fmt::format("action {} failed", id));
    }
  }
  // A spec built with only an id and label, and no closure, ends here.
  if (action.kind.empty()) return std::unexpected(fmt::format("action {} has nothing to run", id));
  return action;
}

const ActionSpec* Resource::action(std::string_view wanted) const {
  // Linear scan; with duplicate ids the first spec wins.
  for (const auto& spec : actions)
    if (spec.id == wanted) return &spec;
  return nullptr;
}

namespace {

void escape_into(std::string& out, std::string_view part) {
  for (char c : part) {
    // Example: "a#b%" becomes "a%23b%25".
    if (c == '%') out += "%25";
    else if (c == '#') out += "%23";
    else out.push_back(c);
  }
}

std::expected<std::string, std::string> unescape(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out.push_back(part[i]);
      continue;
    }
    // substr stops at the end, so a trailing "%" or "%2" matches neither sequence and is refused;
    // the byte index counts within this part only.
    std::string_view seq = part.substr(i, 3);
    if (seq == "%25") out.push_back('%');
    else if (seq == "%23") out.push_back('#');
    else return std::unexpected(fmt::format("bad escape at byte {} of an action address", i));
    // Skips the two characters after "%" that the sequence used.
    i += 2;
  }
  return out;
}

}  // namespace

std::string ActionAddress::encode() const {
  std::string out;
  // A lower bound; each escaped character adds two more bytes.
  out.reserve(resource.size() + action.size() + 1);
  escape_into(out, resource);
  out.push_back('#');
  escape_into(out, action);
  return out;
}

std::expected<ActionAddress, std::string> ActionAddress::decode(std::string_view text) {
  auto hash = text.find('#');
  if (hash == std::string_view::npos) return std::unexpected(std::string("an action address needs a \"#\""));
  // A second raw "#" cannot come from encode, which escapes it inside both parts.
  if (text.find('#', hash + 1) != std::string_view::npos)
    return std::unexpected(std::string("an action address has one \"#\""));
  auto resource = unescape(text.substr(0, hash));
  if (!resource) return std::unexpected(resource.error());
  auto action = unescape(text.substr(hash + 1));
  if (!action) return std::unexpected(action.error());
  // Checked after unescaping, so "#rename" fails for want of a resource.
  if (resource->empty()) return std::unexpected(std::string("an action address needs a resource"));
  if (action->empty()) return std::unexpected(std::string("an action address needs an action id"));
  return ActionAddress{std::move(*resource), std::move(*action)};
}

std::expected<EncodedAction, std::string> enforce_operation_type(EncodedAction action, std::string_view kind) {
  // Exact comparison; an empty kind is shown as "none" in the message.
  if (action.kind != kind)
    return std::unexpected(fmt::format("expected an action of kind {}, got {}", kind,
                                       action.kind.empty() ? std::string("none") : action.kind));
  return action;
}

}  // namespace vesk_actions
