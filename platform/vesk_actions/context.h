// Who dispatched an action and how to name it to people: the application's identifier and
// name, a short label, and (once enriched) the document actor that wrote it. Plain value; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk_actions/encoded_action.h"
#include "vesk_doc/types.h"

namespace vesk_actions {

struct ActionContext {
  std::string application_id;  // e.g. "org.vesk.Database"
  std::string application_name;
  std::string label;
  std::optional<vesk_doc::ActorId> actor;

  // The same context, stamped with the actor whose document change carries the action.
  ActionContext enriched_by(const vesk_doc::ActorId& writer) const;

  bool operator==(const ActionContext&) const = default;
};

// "RenameConnection" -> "Rename connection", "save_query" -> "Save query", "HTTPHeader" ->
// "HTTP header": words split at underscores, hyphens, dots, spaces and case changes; the first
// word capitalised, the others lower-case unless they are acronyms.
std::string humanize_identifier(std::string_view identifier);

// The label for an encoded action whose payload is a JSON object with exactly one member (an
// externally tagged value): that member's name, humanized. Anything else: "Update".
std::string label_for(const EncodedAction& action);

}  // namespace vesk_actions
