// The platform's persistence opener: the shared document of the workspace directory
// (VESK_WORKSPACE_DIR, else the user's data directory), adapted to the frame loop. The loop
// appends each frame's changes, makes them durable within the store's delay even while frames
// keep coming and whenever the window goes idle, wakes when another process's log grows and,
// where the folder cannot be watched, looks at it periodically. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk_doc/document.h"
#include "vesk_doc/persist.h"
#include "vesk_ui/document_host.h"

namespace vesk_ui::persist {

class WorkspaceDocumentHost final : public SharedDocumentHost {
 public:
  // What opening found (a damaged log, an unreadable folder) is told on standard error now.
  explicit WorkspaceDocumentHost(std::shared_ptr<vesk_doc::PersistentDocument> store);

  vesk_doc::Document& doc() { return store_->doc(); }
  const std::filesystem::path& dir() const { return store_->dir(); }
  // The store itself, for its problems (what cannot be read or saved) and its durability.
  vesk_doc::PersistentDocument& store() { return *store_; }
  const vesk_doc::PersistentDocument& store() const { return *store_; }

  int wake_fd() const override { return store_->wake_fd(); }
  bool poll_changes() override;
  void frame_done() override;
  void flush() override;
  std::optional<Clock::time_point> next_due() const override;
  bool tick(Clock::time_point now) override;
  bool take_frame_request() override { return std::exchange(frame_requested_, false); }

 private:
  // Standard error hears of each problem once when it appears, not on every frame it lasts.
  void report(const std::expected<void, std::string>& result);

  std::shared_ptr<vesk_doc::PersistentDocument> store_;
  std::uint64_t reported_revision_ = 0;
  bool frame_requested_ = false;
  std::vector<vesk_doc::StoreProblem> reported_;
  std::string last_error_;
};

// Opens the workspace of `dir`, or of the default workspace directory when `dir` is empty. An
// application whose document has a genesis passes it in `options`, on every open.
std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open_dir(const std::filesystem::path& dir,
                                                                          const vesk_doc::OpenOptions& options = {});
// The launch descriptor's opener: the default workspace directory, without a genesis.
std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open(std::string_view application_id);

}  // namespace vesk_ui::persist
