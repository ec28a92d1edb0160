// The two action kinds this program hands to the action platform and their payload encodings:
// "db_client.action" carries a DbAction (collaborative, applied to the shared document),
// "db_client.operation" a DbClientOperation (local to this device, executed by the workspace).
// Functions only; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "actions/db_action.h"
#include "actions/db_operation.h"
#include "vesk_actions/encoded_action.h"

namespace db_client {

inline constexpr std::string_view kActionKind = "db_client.action";
inline constexpr std::string_view kOperationKind = "db_client.operation";

vesk_actions::EncodedAction encode_action(const DbAction& action);
vesk_actions::EncodedAction encode_operation(const DbClientOperation& operation);

// The error is the JSON reader's message, to be passed on unchanged.
std::expected<DbAction, std::string> decode_action(std::string_view payload);
std::expected<DbClientOperation, std::string> decode_operation(std::string_view payload);

}  // namespace db_client
