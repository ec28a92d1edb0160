#include "vesk_ui/persist.h"

#include <cstdio>

namespace vesk_ui::persist {

bool WorkspaceDocumentHost::poll_changes() {
  auto changed = store_->poll_external();
  if (!changed) {
    std::fprintf(stderr, "shared document: %s\n", changed.error().c_str());
    return false;
  }
  return *changed;
}

void WorkspaceDocumentHost::frame_done() {
  if (auto r = store_->flush(); !r) std::fprintf(stderr, "shared document: %s\n", r.error().c_str());
}

void WorkspaceDocumentHost::flush() {
  if (auto r = store_->sync(); !r) std::fprintf(stderr, "shared document: %s\n", r.error().c_str());
}

std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open_dir(const std::filesystem::path& dir) {
  std::filesystem::path where = dir.empty() ? vesk_doc::persist::default_workspace_dir() : dir;
  if (where.empty()) return std::unexpected("no workspace directory: set VESK_WORKSPACE_DIR or HOME");
  auto store = vesk_doc::persist::open(where);
  if (!store) return std::unexpected(store.error());
  return std::make_shared<WorkspaceDocumentHost>(std::move(*store));
}

std::expected<std::shared_ptr<SharedDocumentHost>, std::string> open(std::string_view) { return open_dir({}); }

}  // namespace vesk_ui::persist
