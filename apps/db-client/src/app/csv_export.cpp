/*
 * Writes a query result as a CSV file and drives the save-dialog round trip around that write.
 * start copies the result and sends a save request. advance polls that request without blocking
 * and, once a path arrives, calls write_csv_file, which creates the file and writes the header
 * record and then each row through write_all. The snapshot and the pending request are both
 * cleared when advance takes an answer, and start refuses while a request is held, so exports run
 * one at a time and each answer is paired with the result copied for it.
 */
#include "app/csv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "session/csv.h"

namespace db_client {

namespace {

std::string system_error(int err) { return std::strerror(err); }

// Writes all of `data`, resuming after short writes and interruptions.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
  // Each pass writes what is left; a short write returns a smaller count, so only that much is
  // dropped from the front, e.g. 10 of 25 bytes written leaves 15 for the next pass.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted call is retried with the same remaining data.
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_csv_file(const std::string& path, const QueryResult& result) {
  // Query results may hold what only this user may read.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // With O_EXCL the open fails on any existing path, and that errno's text is returned before
  // anything is written.
  if (fd < 0) return std::unexpected(system_error(errno));
  auto written = write_all(fd, csv_record(result.columns));
  // The loop stops at the first failed write, so `written` keeps that error and later rows are not
  // attempted.
  for (std::size_t i = 0; written && i < result.rows.size(); ++i) written = write_all(fd, csv_row_record(result.rows[i]));
  // A failed close can be the first report of data that never reached the disk.
  if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(system_error(errno));
  return written;
}

std::expected<void, std::string> CsvExport::start(const QueryResult& result, Session& session) {
  if (!result.has_result_set) return std::unexpected("only row-returning query results can be exported as CSV");
  // A second start while a request is held would replace the request and the snapshot that the
  // first answer belongs to.
  if (pick_) return std::unexpected("an export destination is already being selected");
  // advance writes this copy, so a later query that replaces the session's result does not change
  // the file.
  snapshot_ = result;
  pick_ = vesk_ui::portal::PickRequest::save("Export query results", "Export CSV", "query-results.csv")
              .filter(vesk_ui::portal::FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
              .thread_name(std::string(kExportThreadName))
              .send();
  session.set_status(SessionStatus::progress(std::string(kChooseDestinationStatus)));
  return {};
}

bool CsvExport::advance(Session& session) {
  if (!pick_) return false;
  // try_take does not block; with no answer yet the request stays and a later call asks again.
  std::optional<vesk_ui::portal::PickAnswer> answer = pick_->try_take();
  if (!answer) return false;
  pick_.reset();
  // Both are cleared before the answer is looked at, so whatever it says, the next start is
  // accepted.
  std::optional<QueryResult> snapshot = std::exchange(snapshot_, std::nullopt);

  using namespace vesk_ui::portal;
  if (std::holds_alternative<PickGone>(*answer)) {
    session.set_status(SessionStatus::error("CSV save dialog closed unexpectedly"));
  } else if (std::holds_alternative<Dismissed>(*answer)) {
    session.set_status(SessionStatus::none());
  } else if (const auto* failed = std::get_if<PickFailed>(&*answer)) {
    session.set_status(SessionStatus::error("Couldn't open the save dialog: " + failed->message));
  } else if (const auto* picked = std::get_if<PickedPath>(&*answer); picked && snapshot) {
    if (auto written = write_csv_file(picked->path, *snapshot); written)
      session.set_status(
          SessionStatus::success(fmt::format("Exported {} rows to {}", snapshot->rows.size(), picked->path)));
    else
      session.set_status(SessionStatus::error("CSV export failed: " + written.error()));
  }
  // True for every answer taken, a dismissal included, so the caller asks for a repaint.
  return true;
}

}  // namespace db_client
