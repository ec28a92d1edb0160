/*
 * Pairs each payload with its kind string for the action platform, and decodes by delegating to
 * the payload readers, whose error text is returned unchanged.
 */
#include "actions/encoding.h"

#include "actions/payload.h"

namespace db_client {

vesk_actions::EncodedAction encode_action(const DbAction& action) {
  return {std::string(kActionKind), action_payload(action)};
}

vesk_actions::EncodedAction encode_operation(const DbClientOperation& operation) {
  return {std::string(kOperationKind), operation_payload(operation)};
}

std::expected<DbAction, std::string> decode_action(std::string_view payload) { return parse_action_payload(payload); }

std::expected<DbClientOperation, std::string> decode_operation(std::string_view payload) {
  return parse_operation_payload(payload);
}

}  // namespace db_client
