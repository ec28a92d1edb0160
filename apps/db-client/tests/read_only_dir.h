// Test support: runs a shell command with one folder read-only, as a full disk or a read-only
// mount would leave it. Permissions do not bind root, so as root the folder is bound read-only
// in a mount namespace of the command's own; otherwise its mode is taken away for the run.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace read_only {

inline std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's exit status, or none when this machine cannot make the folder read-only (root
// without the right to mount), so the caller can skip.
inline std::optional<int> run(const std::filesystem::path& dir, const std::string& command) {
  if (::geteuid() == 0) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) return std::nullopt;
    std::string inner = "mount --bind -o ro " + shell_word(dir.string()) + " " + shell_word(dir.string()) + " && " + command;
    int rc = std::system(("unshare -m sh -c " + shell_word(inner)).c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                        std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  int rc = std::system(command.c_str());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace read_only
