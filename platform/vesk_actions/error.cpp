/*
 * Builds ActionError values for its three codes and formats each as one line for logs and status
 * texts.
 */
#include "vesk_actions/error.h"

#include <fmt/format.h>

namespace vesk_actions {

// The message stays empty because display uses only the kind for this code.
ActionError ActionError::unknown_kind(std::string kind) { return {Code::UnknownKind, std::move(kind), {}}; }

ActionError ActionError::decode(std::string kind, std::string message) {
  return {Code::Decode, std::move(kind), std::move(message)};
}

ActionError ActionError::apply(std::string kind, std::string message) {
  return {Code::Apply, std::move(kind), std::move(message)};
}

std::string ActionError::display() const {
  switch (code) {
    case Code::UnknownKind:
      return fmt::format("no action of kind {} is registered", kind);
    case Code::Decode:
      return fmt::format("cannot decode {}: {}", kind, message);
    case Code::Apply:
      return fmt::format("cannot apply {}: {}", kind, message);
  }
  // Reached only when code holds a value outside the three enumerators; the raw message is
  // returned.
  return message;
}

}  // namespace vesk_actions
