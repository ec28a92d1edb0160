// Applying a DbAction to the workspace document, and building actions from the workspace's
// records. Records are never deleted: removal writes a "removed" tombstone and adding the same id
// again clears it. Updates of existing records write only values that differ, so replaying an
// action changes nothing. UI thread only (it writes the document).
#pragma once

#include <expected>
#include <string>

#include "actions/db_action.h"
#include "doc/workspace_doc.h"
#include "engine/profile.h"
#include "engine/uuid.h"
#include "vesk_doc/document.h"

namespace db_client {

// Success, or the document's error for the first refused write (earlier writes stay).
std::expected<void, std::string> apply_action(const DbAction& action, vesk_doc::Document& document);

// The profile's fields without its password (which never leaves this device).
db_action::AddConnection add_connection_action(const ConnectionProfile& profile);
db_action::RemoveConnection remove_connection_action(const Uuid& id);
db_action::RenameConnection rename_connection_action(const Uuid& id, std::string name);
// A new saved query with a fresh random id.
db_action::SaveQuery save_query_action(std::string name, std::string sql);
db_action::RemoveQuery remove_query_action(const Uuid& id);

}  // namespace db_client
