#include "actions/encoding.h"

#include "actions/payload.h"

namespace db_client {

vesk_actions::EncodedAction encode_action(const DbAction& action) {
  return {std::string(kActionKind), action_payload(action)};
}

vesk_actions::EncodedAction encode_operation(const DbClientOperation& operation) {
  return {std::string(kOperationKind), operation_payload(operation)};
}

std::expected<DbAction, std::string> decode_action(std::string_view payload) {
  std::string error;
  auto action = parse_action_payload(payload, error);
  if (!action) return std::unexpected(std::move(error));
  return std::move(*action);
}

std::expected<DbClientOperation, std::string> decode_operation(std::string_view payload) {
  std::string error;
  auto operation = parse_operation_payload(payload, error);
  if (!operation) return std::unexpected(std::move(error));
  return std::move(*operation);
}

}  // namespace db_client
