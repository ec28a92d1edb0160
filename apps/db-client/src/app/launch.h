// Start-up: the start scenarios chosen by the command line, the demonstration workspace and its
// environment refinements, and the launch descriptor the entry point hands to the platform.
// Everything here runs on the UI thread before the first frame.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/db_client_app.h"
#include "vesk_ui/launch.h"

namespace db_client {

enum class StartScenario { Default, Empty, Status, Connect, Confirm };

// The flags in the order they are tested; the first present wins.
inline constexpr std::array<std::string_view, 4> kStartFlags{"--empty", "--status", "--connect", "--confirm"};

StartScenario choose_scenario(const std::function<bool(std::string_view)>& has_flag);

// An environment variable's value when it is set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// The demonstration workspace: the sample connected with the sample statement's result, two
// further saved connections, the DB_CLIENT_* refinements applied. Blocks on the worker.
// `local_state` is the device's store for the connection form's fields (none: memory only).
std::unique_ptr<DbClientApp> build_demo_workspace(const EnvLookup& env, vesk_ui::LocalState* local_state = nullptr);
// The workspace backed by the shared document: nothing connected, nothing sent.
std::unique_ptr<DbClientApp> build_document_workspace(vesk_ui::LocalState* local_state = nullptr);

// Builds the root for a scenario and window width (the width rule sets the sidebar).
std::unique_ptr<DbClientApp> build_scenario(StartScenario scenario, std::uint32_t width, const EnvLookup& env,
                                            vesk_ui::LocalState* local_state = nullptr);

vesk_ui::launch::LaunchDescriptor launch_descriptor();

}  // namespace db_client
