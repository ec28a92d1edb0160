// Conflicts of the workspace in its own words: a connection or saved query renamed on two devices
// at once (the greater edit keeps its name), or removed on one while renamed on the other (the
// removal stands). Found in the document's history, so a conflict stays an event after someone
// renames the record again; functions only, UI thread only.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "vesk_doc/document.h"
#include "vesk_doc/persist.h"

namespace db_client {

struct WorkspaceConflict {
  enum class Kind { Renamed, Removed };
  Kind kind = Kind::Renamed;
  std::string record;     // the record's id as stored
  bool query = false;     // a saved query, else a connection
  std::string old_name;   // the name both edits started from; empty when history does not hold it
  std::string kept_name;  // Renamed: the name that won
  std::string lost_name;  // the name that was not kept
  vesk_doc::OpId winner;  // the edit that won (rename or removal)
  vesk_doc::OpId loser;   // the rename that lost
  // Names the lost edit for good.
  std::string key() const;
};

// The conflicts of the records that edits in `changes` renamed or removed, winning or losing,
// found in the history the document holds (since its base state), in list order.
std::vector<WorkspaceConflict> find_conflicts(const vesk_doc::Document& doc, std::span<const vesk_doc::Change> changes);

// Said to the device whose edit lost: "Orders was renamed to Sales by another device; your name
// Shop was not kept".
std::string lost_edit_text(const WorkspaceConflict& conflict);
// Said in the companion's log, naming both devices by the first 8 digits of their actor.
std::string conflict_log_text(const WorkspaceConflict& conflict);

// What a store tells its device: the conflicts of arriving changes that an edit of this device
// lost against another device's. workspace_open_options() installs it.
std::vector<vesk_doc::LostEdit> lost_edits(const vesk_doc::Document& doc, std::span<const vesk_doc::Change> arrived,
                                           std::span<const vesk_doc::ActorId> mine);

}  // namespace db_client
