// What the command palette needs from around it: the application's search providers and
// resources, and a way to run an encoded action (collaborative kinds through the action
// dispatch, the rest as invocations it can follow and cancel). The palette overlay implements
// it over the root widget's hooks; tests give their own. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_actions/encoded_action.h"
#include "vesk_actions/resource.h"
#include "vesk_ui/search/search_provider.h"

namespace vesk_ui {

// Where an action the palette started stands.
struct PaletteRunStatus {
  enum class Phase : std::uint8_t { Running, Completed, Failed, Cancelled };
  Phase phase = Phase::Running;
  std::string message;  // Failed: why; Cancelled: the application's confirmation
};

class PaletteHost {
 public:
  virtual ~PaletteHost() = default;

  virtual std::vector<std::shared_ptr<SearchProvider>> search_providers() = 0;
  // The application's own resources (its commands), offered whatever the query.
  virtual std::vector<vesk_actions::Resource> application_resources() = 0;
  virtual std::optional<vesk_actions::Resource> resolve_resource(std::string_view address) = 0;
  // Starts the action; `tracked` asks for an invocation that is followed until it ends (an
  // untracked one is carried out at once). Returns the run's id, or why it could not start.
  virtual std::expected<std::uint64_t, std::string> start(const vesk_actions::EncodedAction& action,
                                                           bool tracked) = 0;
  virtual PaletteRunStatus status(std::uint64_t run) = 0;
  // Asks the application to cancel; false when the run is unknown or has ended.
  virtual bool cancel(std::uint64_t run) = 0;
};

}  // namespace vesk_ui
