/*
 * Carries out dispatch: decode through the registry, apply to the document, commit the writes as
 * one change, then replicate unless the behaviour is local-only. The record holds the heads before
 * and after the commit, so callers can tell whether the document changed. LocalTransport keeps the
 * newest records in a bounded deque.
 */
#include "vesk_actions/dispatch.h"

#include <exception>

namespace vesk_actions {

void LocalTransport::replicate(const DispatchRecord& record) {
  // The oldest record goes first so the journal never exceeds capacity, which the constructor
  // keeps at one or more.
  if (journal_.size() == capacity_) journal_.pop_front();
  journal_.push_back(record);
  ++replicated_;
}

std::expected<DispatchRecord, ActionError> dispatch_by_with_context(const ActionRegistry& registry,
                                                                    vesk_doc::Document& document,
                                                                    const EncodedAction& action,
                                                                    const ActionContext& context,
                                                                    Transport& transport) {
  auto behavior = registry.decode(action);
  // Returning here, before any document call, leaves the document untouched.
  if (!behavior) return std::unexpected(std::move(behavior.error()));

  DispatchRecord record;
  record.action = action;
  record.context = context;
  // Edits left pending by the caller belong to the caller, not to this action's change.
  record.heads_before = document.heads();

  std::expected<void, std::string> applied;
  try {
    // A thrown exception becomes the error text; describe runs only when apply did not throw.
    applied = (*behavior)->apply(document);
    record.description = (*behavior)->describe();
  } catch (const std::exception& e) {
    applied = std::unexpected(std::string(e.what()));
  } catch (...) {
    applied = std::unexpected(std::string("unknown failure while applying the action"));
  }
  // The commit runs on failure too, so writes made before a refusal are sealed and heads_after
  // shows them.
  document.commit();
  record.heads_after = document.heads();
  if (!applied) return std::unexpected(ActionError::apply(action.kind, applied.error()));

  // Reached only after a successful apply.
  if (!(*behavior)->local_only()) transport.replicate(record);
  return record;
}

std::expected<DispatchRecord, ActionError> dispatch_by(const ActionRegistry& registry, vesk_doc::Document& document,
                                                       const EncodedAction& action, Transport& transport) {
  ActionContext context;
  context.label = label_for(action);
  // Application fields stay empty; the actor comes from the document.
  return dispatch_by_with_context(registry, document, action, context.enriched_by(document.actor()), transport);
}

}  // namespace vesk_actions
