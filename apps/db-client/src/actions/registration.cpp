/*
 * Connects DbAction to the action platform. Registration installs a decoder for kActionKind whose
 * behaviour wraps the decoded action, applies it through apply_action and describes it in words.
 * Dispatch goes the other way: it encodes an action, builds the application context enriched with
 * the document's actor, and hands both to the platform's dispatcher.
 */
#include "actions/registration.h"

#include <memory>

#include <fmt/format.h>

#include "actions/apply.h"
#include "actions/encoding.h"

namespace db_client {

namespace {

// Owns one decoded action; the registry creates one through the decoder below for each payload.
class DbActionBehavior : public vesk_actions::ActionBehavior {
 public:
  explicit DbActionBehavior(DbAction action) : action_(std::move(action)) {}

  std::expected<void, std::string> apply(vesk_doc::Document& document) const override {
    return apply_action(action_, document);
  }

  // The visit dispatches on the alternative's type at compile time.
  std::string describe() const override {
    return std::visit(
        [](const auto& a) -> std::string {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, db_action::AddConnection>) {
            return fmt::format("Add connection {} ({})", a.name, a.engine);
          } else if constexpr (std::is_same_v<T, db_action::RemoveConnection>) {
            return fmt::format("Remove connection {}", a.id);
          } else if constexpr (std::is_same_v<T, db_action::RenameConnection>) {
            return fmt::format("Rename connection {} to {}", a.id, a.name);
          } else if constexpr (std::is_same_v<T, db_action::SaveQuery>) {
            return fmt::format("Save query {}", a.name);
          } else {
            // Reached by the one remaining DbAction alternative, RemoveQuery.
            return fmt::format("Remove query {}", a.id);
          }
        },
        action_);
  }

  // Every workspace edit is shared with collaborators.
  bool local_only() const override { return false; }

 private:
  DbAction action_;
};

}  // namespace

std::expected<void, std::string> register_db_actions(vesk_actions::ActionRegistry* registry) {
  // A null registry is reported as an error rather than dereferenced.
  if (registry == nullptr) return std::unexpected("the application has no action registry");
  return registry->register_kind(
      std::string(kActionKind),
      [](std::string_view payload)
          -> std::expected<std::unique_ptr<vesk_actions::ActionBehavior>, vesk_actions::ActionError> {
        // A decoding failure is wrapped as an ActionError tagged with the kind, keeping the
        // decoder's message.
        auto action = decode_action(payload);
        if (!action) return std::unexpected(vesk_actions::ActionError::decode(std::string(kActionKind), action.error()));
        return std::make_unique<DbActionBehavior>(std::move(*action));
      });
}

vesk_actions::ActionContext database_context(const vesk_actions::EncodedAction& action) {
  return {std::string(kApplicationId), std::string(kApplicationName), vesk_actions::label_for(action), std::nullopt};
}

std::expected<vesk_actions::DispatchRecord, vesk_actions::ActionError> dispatch_db_action(
    const vesk_actions::ActionRegistry& registry, vesk_doc::Document& document, const DbAction& action,
    vesk_actions::Transport& transport) {
  // The context's label is derived from the encoded form, so encoding must come first.
  auto encoded = encode_action(action);
  auto context = database_context(encoded).enriched_by(document.actor());
  return vesk_actions::dispatch_by_with_context(registry, document, encoded, context, transport);
}

}  // namespace db_client
