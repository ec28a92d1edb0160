/*
 * Keeps one decoder per kind in an ordered map with a transparent comparator, and decode converts
 * every failure, including decoder exceptions, into an ActionError.
 */
#include "vesk_actions/registry.h"

#include <exception>

#include <fmt/format.h>

namespace vesk_actions {

std::expected<void, std::string> ActionRegistry::register_kind(std::string kind, ActionDecoder decoder) {
  if (kind.empty()) return std::unexpected("an action kind must not be empty");
  if (!decoder) return std::unexpected(fmt::format("action kind {} needs a decoder", kind));
  // A duplicate is refused, not replaced, so the first registration stays.
  if (decoders_.contains(kind)) return std::unexpected(fmt::format("action kind {} is already registered", kind));
  decoders_.emplace(std::move(kind), std::move(decoder));
  return {};
}

// The transparent comparator lets find take a string_view without building a string.
bool ActionRegistry::contains(std::string_view kind) const { return decoders_.find(kind) != decoders_.end(); }

std::vector<std::string> ActionRegistry::kinds() const {
  std::vector<std::string> out;
  out.reserve(decoders_.size());
  // Kinds come out in the map's sorted order.
  for (const auto& [kind, decoder] : decoders_) out.push_back(kind);
  return out;
}

std::expected<std::unique_ptr<ActionBehavior>, ActionError> ActionRegistry::decode(
    const EncodedAction& action) const {
  auto it = decoders_.find(action.kind);
  if (it == decoders_.end()) return std::unexpected(ActionError::unknown_kind(action.kind));
  // Decoders are application code; keep a stray exception from crossing into the platform.
  try {
    auto decoded = it->second(action.payload);
    // A success holding a null pointer becomes an error, so a successful result always holds an
    // object that dispatch dereferences.
    if (decoded && !*decoded) return std::unexpected(ActionError::decode(action.kind, "the decoder returned no action"));
    return decoded;
  } catch (const std::exception& e) {
    // The exception's text becomes the error message.
    return std::unexpected(ActionError::decode(action.kind, e.what()));
  } catch (...) {
    return std::unexpected(ActionError::decode(action.kind, "unknown decoder failure"));
  }
}

}  // namespace vesk_actions
