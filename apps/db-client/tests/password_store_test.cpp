// The in-memory password store: secrets kept out of core dumps and wiped when forgotten.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "session/password_store.h"

namespace db_client {
namespace {

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_of(const void* address) {
  // Scans /proc/self/smaps. A header line "begin-end perms ..." in hex, with its dash before the
  // first space, sets whether the following field lines belong to the mapping holding the address.
  // The first VmFlags line inside it is returned, or an empty string if none matches.
  const auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(' ') > line.find('-')) {
      inside = begin <= target && target < end;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

TEST(SecretText, LivesInPagesLeftOutOfCoreDumpsAndWipes) {
  SecretText secret("hunter2");
  ASSERT_EQ(secret.view(), "hunter2");
  const std::string flags = vm_flags_of(secret.view().data());
  ASSERT_FALSE(flags.empty());
  // dd is the kernel's do-not-dump flag for the mapping.
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;

  SecretText moved(std::move(secret));
  // Moving empties the source rather than leaving a second copy of the secret.
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(moved.view(), "hunter2");
  moved.wipe();
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(SecretText("").empty());
}

TEST(PasswordStore, RetainsOnlyWhatARecordStillLeadsTo) {
  ConnectionProfile a;
  a.engine = EngineKind::PostgreSQL;
  a.host = "a.example";
  a.user = "alice";
  ConnectionProfile b = a;
  b.host = "b.example";

  PasswordStore store;
  std::string typed = "pa";
  store.remember(a, typed);
  store.remember(b, "pb");
  ASSERT_EQ(store.find(a)->view(), "pa");

  ConnectionProfile a_moved = a;
  a_moved.port = 6543;
  // Neither stored profile equals a_moved, which differs from a only by port, so both passwords
  // are dropped.
  store.retain_only(std::span<const ConnectionProfile>(&a_moved, 1));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.find(a), nullptr);

  store.remember(b, "pb");
  // Remembering an empty password removes the stored one instead of keeping an empty secret.
  store.remember(b, "");
  EXPECT_FALSE(store.has(b));
}

}  // namespace
}  // namespace db_client
