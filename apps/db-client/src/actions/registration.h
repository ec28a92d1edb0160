// How the application meets the action platform: the "db_client.action" kind registered with a
// decoder whose behaviour is apply_action, the context every workspace dispatch carries, and the
// dispatch itself (the window's action host and the command-line companion both go through it).
// UI thread only.
#pragma once

#include <expected>
#include <string>

#include "actions/db_action.h"
#include "vesk_actions/context.h"
#include "vesk_actions/dispatch.h"
#include "vesk_actions/registry.h"
#include "vesk_doc/document.h"

namespace db_client {

inline constexpr std::string_view kApplicationId = "org.vesk.Database";
inline constexpr std::string_view kApplicationName = "Database";

// Registers "db_client.action". Fails when the registry is null or the kind is already taken.
// "db_client.operation" is not registered: operations reach the workspace through its own hooks.
std::expected<void, std::string> register_db_actions(vesk_actions::ActionRegistry* registry);

// Application "org.vesk.Database", name "Database", and the label from the encoded action
// (the humanized variant name, or "Update").
vesk_actions::ActionContext database_context(const vesk_actions::EncodedAction& action);

// Encodes the action, stamps the context with the document's actor and dispatches it through
// the registry: the action is applied to `document` as one change and handed to `transport`.
std::expected<vesk_actions::DispatchRecord, vesk_actions::ActionError> dispatch_db_action(
    const vesk_actions::ActionRegistry& registry, vesk_doc::Document& document, const DbAction& action,
    vesk_actions::Transport& transport);

}  // namespace db_client
