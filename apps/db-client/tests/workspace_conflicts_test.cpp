// Conflicts a person can see: two devices edit one workspace folder offline, then merge. The
// device whose rename lost is told once, in words ("Orders was renamed to Sales by another
// device; your name Shop was not kept"), through its store's problems; the device that won and
// any other device are told nothing; and the companion's `workspace log` lists every such event.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "actions/apply.h"
#include "doc/workspace_conflicts.h"
#include "doc/workspace_doc.h"
#include "vesk_doc/persist.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using Store = std::shared_ptr<vesk_doc::PersistentDocument>;

// Fixture that plays two devices on one workspace folder. `one_` and `two_` are separate stores on
// the same `dir_`, each with its own state folder under a fresh `root_`. Changes pass between them
// only through `sync` and `rescan`, which lets each test control exactly what each device has
// seen.
class WorkspaceConflicts : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbc-conflicts-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `tmpl` holds the unique path afterwards; the
    // workspace itself is a subfolder of it.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ / "workspace";
  }
  void TearDown() override {
    // Both stores are released before the folder is removed, so no open store is left on files
    // being deleted.
    one_.reset();
    two_.reset();
    fs::remove_all(root_);
  }

  // The device name picks the state folder, so opening the same name again resumes that device,
  // while a new name is a device that has never written here.
  Store open(const std::string& device) {
    vesk_doc::OpenOptions options = workspace_open_options();
    options.state_dir = root_ / ("state-" + device);
    // With watching off, a store sees the other device's log only when the test calls `rescan`.
    options.watch = false;
    auto store = vesk_doc::persist::open(dir_, options);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    // On failure the error is recorded as a non-fatal expectation and a null store is returned.
    return store ? *store : nullptr;
  }
  static void act(const Store& store, const DbAction& action) {
    // Syncing after each action puts the change in this device's log before any other store
    // rescans.
    ASSERT_TRUE(apply_action(action, store->doc()));
    ASSERT_TRUE(store->sync());
  }
  static std::vector<std::string> conflicts(const Store& store) {
    std::vector<std::string> out;
    // Only problems of kind Conflict count; other problem kinds are ignored here.
    for (const auto& p : store->problems())
      if (p.kind == vesk_doc::StoreProblem::Kind::Conflict) out.push_back(p.message());
    return out;
  }
  static std::string name_of(const Store& store, const Uuid& id) {
    for (const auto& c : read_connections(store->doc()))
      if (c.id == id) return c.name;
    // "(gone)" marks an id with no connection, as after a removal wins.
    return "(gone)";
  }

  // Devices "one" and "two" both hold connection Orders, then edit it offline (neither reads
  // the other's log) and merge.
  Uuid offline(const std::function<DbAction(const Uuid&)>& edit_one, const std::function<DbAction(const Uuid&)>& edit_two) {
    const ConnectionProfile orders = new_profile("Orders", EngineKind::PostgreSQL);
    // Device one adds Orders and two rescans, so both start from the same record.
    act(one_, add_connection_action(orders));
    EXPECT_TRUE(two_->rescan());
    // No rescan between the two edits, so each is made without seeing the other's; the two rescans
    // afterwards merge them.
    act(one_, edit_one(orders.id));
    act(two_, edit_two(orders.id));
    EXPECT_TRUE(one_->rescan());
    EXPECT_TRUE(two_->rescan());
    return orders.id;
  }

  fs::path root_, dir_;
  Store one_ = nullptr, two_ = nullptr;
};

TEST_F(WorkspaceConflicts, RenamedOnBothDevicesTheLoserIsToldOnceAndNoOneElse) {
  one_ = open("one");
  two_ = open("two");
  const Uuid id = offline([](const Uuid& id) { return DbAction(rename_connection_action(id, "Sales")); },
                          [](const Uuid& id) { return DbAction(rename_connection_action(id, "Shop")); });
  const std::string shown = name_of(one_, id);
  ASSERT_EQ(name_of(two_, id), shown);
  // Which rename survives is decided by the document's merge, not by the test, so either name is
  // accepted and the winner and loser are derived from it.
  ASSERT_TRUE(shown == "Sales" || shown == "Shop") << shown;
  const bool one_won = shown == "Sales";
  Store& winner = one_won ? one_ : two_;
  Store& loser = one_won ? two_ : one_;
  const std::string lost = one_won ? "Shop" : "Sales";
  const std::string told = "Orders was renamed to " + shown + " by another device; your name " + lost + " was not kept";
  EXPECT_EQ(conflicts(loser), std::vector<std::string>{told});
  EXPECT_TRUE(conflicts(winner).empty());

  // Once: not again at the next look, nor when the device opens the workspace again; a third
  // device, whose edits did not take part, hears nothing.
  ASSERT_TRUE(loser->doc().put(vesk_doc::ROOT, "touch", true));
  ASSERT_TRUE(loser->sync());
  (void)loser->rescan();
  EXPECT_EQ(conflicts(loser).size(), 1u);
  const std::string loser_device = one_won ? "two" : "one";
  one_.reset();
  two_.reset();
  // Reopening under the loser's own state folder must not repeat the conflict, and the new device
  // "three" must hear nothing.
  EXPECT_TRUE(conflicts(open(loser_device)).empty());
  EXPECT_TRUE(conflicts(open("three")).empty());
}

TEST_F(WorkspaceConflicts, RemovedOnOneDeviceWhileRenamedOnTheOtherTellsTheRenamer) {
  one_ = open("one");
  two_ = open("two");
  const Uuid id = offline([](const Uuid& id) { return DbAction(remove_connection_action(id)); },
                          [](const Uuid& id) { return DbAction(rename_connection_action(id, "Shop")); });
  EXPECT_EQ(name_of(one_, id), "(gone)");
  EXPECT_EQ(name_of(two_, id), "(gone)");
  EXPECT_EQ(conflicts(two_), std::vector<std::string>{"Orders was removed by another device; your name Shop was not kept"});
  EXPECT_TRUE(conflicts(one_).empty());

  // A removal made after seeing the rename is no conflict.
  const ConnectionProfile later = new_profile("Later", EngineKind::SQLite);
  act(one_, add_connection_action(later));
  ASSERT_TRUE(two_->rescan());
  act(two_, rename_connection_action(later.id, "Renamed"));
  ASSERT_TRUE(one_->rescan());
  act(one_, remove_connection_action(later.id));
  ASSERT_TRUE(two_->rescan());
  // The one conflict is still the earlier Orders one: the Later removal came after two's rename
  // was already seen, so it adds none.
  EXPECT_EQ(conflicts(two_).size(), 1u);
  EXPECT_EQ(find_conflicts(two_->doc(), two_->doc().changes()).size(), 1u);
}

// The companion's `workspace log`: one JSON line per event, both kinds, naming both devices.
TEST_F(WorkspaceConflicts, CompanionLogListsEveryEvent) {
  one_ = open("one");
  two_ = open("two");
  const Uuid renamed = offline([](const Uuid& id) { return DbAction(rename_connection_action(id, "Sales")); },
                               [](const Uuid& id) { return DbAction(rename_connection_action(id, "Shop")); });
  const Uuid removed = offline([](const Uuid& id) { return DbAction(remove_connection_action(id)); },
                               [](const Uuid& id) { return DbAction(rename_connection_action(id, "Kept?")); });
  // Actor ids are read before the stores are released; the log names devices by these hex strings.
  const std::string one_actor = one_->doc().actor().hex(), two_actor = two_->doc().actor().hex();
  one_.reset();
  two_.reset();

  const std::string cli = std::string(DBC_BINARY_DIR) + "/apps/db-client-cli/db-client-cli";
  // "state-cli" makes the command a fourth device with no edits of its own, and stderr is
  // discarded so only JSON lines reach `out`.
  const std::string command = "VESK_STATE_DIR='" + (root_ / "state-cli").string() + "' '" + cli + "' workspace --dir '" +
                              dir_.string() + "' log 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  ASSERT_EQ(WEXITSTATUS(::pclose(pipe)), 0);

  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // One event per `offline` call, in order: the rename pair first, then the remove-versus-rename
  // pair.
  ASSERT_EQ(lines.size(), 2u) << out;
  const auto& r = lines[0];
  EXPECT_EQ(r["event"], "renamed");
  EXPECT_EQ(r["record"], "connection");
  EXPECT_EQ(r["id"], renamed.to_string());
  EXPECT_EQ(r["old_name"], "Orders");
  const std::string kept = r["kept_name"], lost = r["lost_name"], by = r["by"], lost_by = r["lost_by"];
  // The winner is not fixed, so each outcome must pair the kept name with the device that wrote
  // it.
  EXPECT_TRUE((kept == "Sales" && lost == "Shop" && by == one_actor && lost_by == two_actor) ||
              (kept == "Shop" && lost == "Sales" && by == two_actor && lost_by == one_actor))
      << r.dump();
  // The text shortens each actor id to its first 8 characters.
  EXPECT_EQ(r["text"], "Connection Orders was renamed to " + kept + " by device " + by.substr(0, 8) + "; the name " +
                           lost + " from device " + lost_by.substr(0, 8) + " was not kept");
  const auto& m = lines[1];
  EXPECT_EQ(m["event"], "removed");
  EXPECT_EQ(m["id"], removed.to_string());
  EXPECT_EQ(m["lost_name"], "Kept?");
  EXPECT_EQ(m["by"], one_actor);
  EXPECT_EQ(m["lost_by"], two_actor);
  // A removal keeps no name, so the event carries no `kept_name` at all.
  EXPECT_FALSE(m.contains("kept_name"));
}

}  // namespace
}  // namespace db_client
