/*
 * Adapts a PersistentDocument to the frame loop's SharedDocumentHost. Polling, flushing, syncing
 * and timed rescans each pass their result to report. report prints new store problems and new
 * errors to standard error once, and asks for a frame when the store's problem list changes.
 * next_due and tick together drive the store's sync and rescan deadlines.
 */
#include "vesk_ui/persist.h"

#include <algorithm>
#include <cstdio>

namespace vesk_ui::persist {

WorkspaceDocumentHost::WorkspaceDocumentHost(std::shared_ptr<vesk_doc::PersistentDocument> store)
    : store_(std::move(store)) {
  // Prints the problems the store already holds, provided its problems revision has moved from
  // zero.
  report({});
}

void WorkspaceDocumentHost::report(const std::expected<void, std::string>& result) {
  // The list is compared only when the revision moves. Each problem absent from the previous list
  // is printed, and a frame is requested so the new list can be shown.
  if (store_->problems_revision() != reported_revision_) {
    reported_revision_ = store_->problems_revision();
    frame_requested_ = true;
    const auto& now = store_->problems();
    for (const auto& problem : now)
      if (std::find(reported_.begin(), reported_.end(), problem) == reported_.end())
        std::fprintf(stderr, "shared document: %s (%s)\n", problem.message().c_str(), problem.detail.c_str());
    reported_ = now;
  }
  // Most failures are problems of the store and were told above; an error that is not (the
  // watch failing) is told when it first appears.
  if (result) {
    last_error_.clear();
    return;
  }
  // An error equal to a reported problem's detail was printed above. Otherwise it prints only when
  // it differs from the last error. Success clears that, so the same error after a recovery prints
  // again.
  bool known = std::any_of(reported_.begin(), reported_.end(),
                           [&](const vesk_doc::StoreProblem& p) { return p.detail == result.error(); });
  if (!known && result.error() != last_error_) std::fprintf(stderr, "shared document: %s\n", result.error().c_str());
  last_error_ = result.error();
}

bool WorkspaceDocumentHost::poll_changes() {
  auto changed = store_->poll_external();
  // The bool inside says whether the document changed from outside; a failure counts as no change.
  report(changed ? std::expected<void, std::string>{} : std::unexpected(changed.error()));
  return changed && *changed;
}

void WorkspaceDocumentHost::frame_done() {
  // A sync is tried only after a successful flush, and its failure replaces the result.
  auto written = store_->flush();
  if (written) {
    auto synced = store_->sync_if_due(Clock::now());
    if (!synced) written = std::unexpected(synced.error());
  }
  report(written);
}

void WorkspaceDocumentHost::flush() { report(store_->sync()); }

std::optional<SharedDocumentHost::Clock::time_point> WorkspaceDocumentHost::next_due() const {
  auto sync = store_->sync_due();
  auto rescan = store_->rescan_due();
  // The earlier of the two deadlines, whichever one exists, or none.
  if (sync && rescan) return std::min(*sync, *rescan);
  return sync ? sync : rescan;
}

bool WorkspaceDocumentHost::tick(Clock::time_point now) {
  bool changed = false;
  // Only a due rescan can report a change; the sync attempt runs on every tick.
  if (auto rescan = store_->rescan_due(); rescan && now >= *rescan) changed = poll_changes();
  auto synced = store_->sync_if_due(now);
  report(synced ? std::expected<void, std::string>{} : std::unexpected(synced.error()));
  return changed;
}

std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open_dir(const std::filesystem::path& dir,
                                                                          const vesk_doc::OpenOptions& options) {
  std::filesystem::path where = dir.empty() ? vesk_doc::persist::default_workspace_dir() : dir;
  if (where.empty()) return std::unexpected("no workspace directory: set VESK_WORKSPACE_DIR or HOME");
  auto store = vesk_doc::persist::open(where, options);
  if (!store) return std::unexpected(store.error());
  return std::make_shared<WorkspaceDocumentHost>(std::move(*store));
}

// The application id is ignored.
std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open(std::string_view) { return open_dir({}); }

}  // namespace vesk_ui::persist
