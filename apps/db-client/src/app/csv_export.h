// The CSV export of the current query result: start() freezes a copy of the result and asks the
// platform's save dialog (on the thread "db-client-export-csv") for a destination; advance() looks
// at the dialog's answer without blocking and, once a path arrives, writes the file on the UI
// thread and reports the outcome in the session's status. Owned by DbClientApp; UI thread only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/result.h"
#include "session/session.h"
#include "vesk_ui/portal.h"

namespace db_client {

inline constexpr std::string_view kExportThreadName = "db-client-export-csv";
inline constexpr std::string_view kChooseDestinationStatus = "Choose where to save the CSV…";

class CsvExport {
 public:
  // Fails with "only row-returning query results can be exported as CSV" for a result without
  // a result set, and with "an export destination is already being selected" while a dialog is
  // open. Otherwise the dialog is sent and the status says so.
  std::expected<void, std::string> start(const QueryResult& result, Session& session);
  // Takes the dialog's answer if it has arrived: writes the file for a path, or clears the
  // status (dismissed), or reports the failure. Returns whether an answer was taken.
  bool advance(Session& session);

  // A destination is being chosen; later exports are refused meanwhile.
  bool choosing() const { return pick_.has_value(); }
  // The result as it was when the export started; later queries do not change what is written.
  const std::optional<QueryResult>& snapshot() const { return snapshot_; }

 private:
  std::optional<vesk_ui::portal::PickHandle> pick_;
  std::optional<QueryResult> snapshot_;
};

// Creates `path` as a new file (permission bits 0666 before the process's umask; an existing
// file, even a dangling link, is refused and left as it is) and writes the header record, then one
// record per row, each as one write. The system's error text on failure; a partly written file
// stays on disk.
std::expected<void, std::string> write_csv_file(const std::string& path, const QueryResult& result);

}  // namespace db_client
