// Operations: what the workspace can be asked to do to a database (connect, run SQL, browse a
// table, reveal a schema, show, export or re-run a result), validated against the session and
// carried out by DbClientApp::execute; the invocation that the action platform tracks while such
// an operation runs; and the texts both report. The entry points themselves are DbClientApp's
// (execute, run_editor_text, save_connection, remove_connection, the typed-action entry and the
// invocation poll) and are defined in operations.cpp. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "actions/db_operation.h"
#include "worker/cancel_slot.h"
#include "vesk_ui/invocation.h"

namespace db_client {

// The typed-action entry's refusal while an operation is tracked or the worker is busy.
inline constexpr std::string_view kBusyMessage = "another database operation is already running";
// A tracked operation that ended with the session in error.
inline constexpr std::string_view kOperationFailedCode = "db_client.operation_failed";
// The invocation cancel.
inline constexpr std::string_view kCancelRequestedMessage = "Cancellation requested for this query";
inline constexpr std::string_view kCancelNotActiveCode = "db_client.cancel_not_active";
inline constexpr std::string_view kCancelNotActiveMessage =
    "The requested query already completed; no newer query was cancelled";
// run_editor_text without an active connection.
inline constexpr std::string_view kConnectBeforeRunning = "Connect to a database before running SQL";

// The operation invocation being tracked: the platform's id, the byte handed back with its end
// (1 for Connect and BrowseTable, else 0), and the statement it sent, if any: cancelling the
// invocation may stop that statement and no other.
struct TrackedInvocation {
  vesk_ui::InvocationId id;
  std::uint8_t flag = 0;
  std::optional<QueryIdentity> statement;
  bool operator==(const TrackedInvocation&) const = default;
};

std::uint8_t completion_flag(const DbClientOperation& operation);

}  // namespace db_client
