// Dispatch: decode an encoded action through the registry, apply it to the local document as
// one change, and hand the record to a transport for collaborators. UI thread only (it writes
// the document). Our collaborators receive changes through the document's own persistence (the
// shared workspace folder), so the local transport keeps a bounded journal of what this device
// dispatched, for activity lists and tests.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <vector>

#include "vesk_actions/context.h"
#include "vesk_actions/encoded_action.h"
#include "vesk_actions/error.h"
#include "vesk_actions/registry.h"
#include "vesk_doc/document.h"

namespace vesk_actions {

// What one dispatch did, as handed to the transport and returned to the caller.
struct DispatchRecord {
  EncodedAction action;
  ActionContext context;
  std::string description;                    // the behaviour's describe()
  std::vector<vesk_doc::ChangeId> heads_before;
  std::vector<vesk_doc::ChangeId> heads_after;

  // False when the action left the document as it was (for example replaying an action whose
  // effect is already there).
  bool changed_document() const { return heads_before != heads_after; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void replicate(const DispatchRecord& record) = 0;
};

class LocalTransport : public Transport {
 public:
  explicit LocalTransport(std::size_t capacity = 256) : capacity_(capacity == 0 ? 1 : capacity) {}
  void replicate(const DispatchRecord& record) override;

  // Most recent last; at most `capacity` records.
  const std::deque<DispatchRecord>& journal() const { return journal_; }
  // Every record ever replicated, including those the journal no longer holds.
  std::size_t replicated() const { return replicated_; }

 private:
  std::size_t capacity_;
  std::deque<DispatchRecord> journal_;
  std::size_t replicated_ = 0;
};

// Decodes, applies and seals the action's writes into one document change, then replicates it
// (unless the behaviour is local-only). Decoding failures leave the document untouched. An apply
// failure is returned; writes made before the refused one are sealed as they are and nothing is
// replicated.
std::expected<DispatchRecord, ActionError> dispatch_by_with_context(const ActionRegistry& registry,
                                                                    vesk_doc::Document& document,
                                                                    const EncodedAction& action,
                                                                    const ActionContext& context,
                                                                    Transport& transport);

// The same with the context a bare dispatch gets: no application, the label from the payload
// (label_for), stamped with the document's actor.
std::expected<DispatchRecord, ActionError> dispatch_by(const ActionRegistry& registry, vesk_doc::Document& document,
                                                       const EncodedAction& action, Transport& transport);

}  // namespace vesk_actions
