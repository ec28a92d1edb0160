// The platform's persistence opener: the shared document of the workspace directory
// (VESK_WORKSPACE_DIR, else the user's data directory), adapted to the frame loop. The loop
// appends each frame's changes, wakes when another process's log grows and makes everything
// durable when the window goes idle. UI thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vesk_doc/document.h"
#include "vesk_doc/persist.h"
#include "vesk_ui/document_host.h"

namespace vesk_ui::persist {

class WorkspaceDocumentHost final : public SharedDocumentHost {
 public:
  explicit WorkspaceDocumentHost(std::shared_ptr<vesk_doc::PersistentDocument> store) : store_(std::move(store)) {}

  vesk_doc::Document& doc() { return store_->doc(); }
  const std::filesystem::path& dir() const { return store_->dir(); }

  int wake_fd() const override { return store_->wake_fd(); }
  bool poll_changes() override;
  void frame_done() override;
  void flush() override;

 private:
  std::shared_ptr<vesk_doc::PersistentDocument> store_;
};

// Opens the workspace of `dir`, or of the default workspace directory when `dir` is empty.
std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open_dir(const std::filesystem::path& dir);
// The launch descriptor's opener: the default workspace directory.
std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open(std::string_view application_id);

}  // namespace vesk_ui::persist
