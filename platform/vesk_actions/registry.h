// The action registry: for each action kind, the decoder that turns a payload into an action
// object whose behaviour applies it to the shared document. The application fills it once during
// setup; the UI platform's App holds it in a shared_ptr. Registration and lookups happen on the
// UI thread; decoded behaviours are plain objects.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_actions/encoded_action.h"
#include "vesk_actions/error.h"
#include "vesk_doc/document.h"

namespace vesk_actions {

// What one decoded action does.
class ActionBehavior {
 public:
  virtual ~ActionBehavior() = default;
  // Writes the action's effect into the document; the document's error when a write is refused.
  // Writes made before a refused one stay in the document.
  virtual std::expected<void, std::string> apply(vesk_doc::Document& document) const = 0;
  // A short human description for logs and activity lists.
  virtual std::string describe() const = 0;
  // True for actions that only concern this device: dispatch applies them but hands nothing to
  // the transport.
  virtual bool local_only() const { return false; }
};

// Receives a payload; returns the action or a decoding error (ActionError::decode, with the
// decoder's message).
using ActionDecoder =
    std::function<std::expected<std::unique_ptr<ActionBehavior>, ActionError>(std::string_view payload)>;

class ActionRegistry {
 public:
  // Fails when the kind is empty, already registered, or the decoder is empty.
  std::expected<void, std::string> register_kind(std::string kind, ActionDecoder decoder);
  bool contains(std::string_view kind) const;
  std::vector<std::string> kinds() const;

  // Finds the kind's decoder and runs it. Never throws.
  std::expected<std::unique_ptr<ActionBehavior>, ActionError> decode(const EncodedAction& action) const;

 private:
  std::map<std::string, ActionDecoder, std::less<>> decoders_;
};

}  // namespace vesk_actions
