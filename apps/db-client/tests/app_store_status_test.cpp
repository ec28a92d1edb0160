// The window tells what the workspace store could not do: changes that a read-only folder cannot
// keep, and a damaged log whose readable changes were kept. Runs the built program headless on a
// prepared workspace and reads its status from the accessibility tree and standard error.
#include <gtest/gtest.h>
#include <fstream>

#include "actions/apply.h"
#include "doc/workspace_doc.h"
#include "headless_fixture.h"
#include "read_only_dir.h"
#include "vesk_ui/persist.h"

namespace {

using namespace headless;

class StoreStatus : public Headless {
 protected:
  // Adds the connections to the case's workspace, each in a record of its own; returns the log
  // they went to.
  fs::path add_connections(const std::vector<std::string>& names) {
    auto host = vesk_ui::persist::open_dir(dir_ / "workspace", db_client::workspace_open_options());
    EXPECT_TRUE(host) << host.error();
    auto* doc = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(host->get());
    for (const auto& name : names) {
      db_client::ConnectionProfile p = db_client::new_profile(name, db_client::EngineKind::SQLite);
      p.file_path = (dir_ / (name + ".db")).string();
      std::ofstream(p.file_path).close();  // a saved record opens an existing file; only the form's Create makes one
      EXPECT_TRUE(db_client::apply_action(db_client::DbAction{db_client::add_connection_action(p)}, doc->doc()));
      doc->flush();
    }
    return doc->store().log_path();
  }
  std::string status_description(const std::string& file) {
    json tree = access(file);
    const json* status = find_id(tree, "db.status");
    return status && (*status)["description"].is_string() ? (*status)["description"].get<std::string>() : "";
  }
  std::size_t stderr_count(const std::string& text) {
    std::string err = read_text(dir_ / "stderr.txt");
    std::size_t n = 0;
    for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(StoreStatus, ReadOnlyFolderSaysChangesAreNotSaved) {
  add_connections({"Local"});
  auto rc = read_only::run(dir_ / "workspace", command("store_problem.script", {"--empty"}));
  if (!rc) GTEST_SKIP() << "cannot make a folder read-only here";
  ASSERT_EQ(*rc, 0) << read_text(dir_ / "stderr.txt");
  for (const char* file : {"wide.json", "narrow.json"}) {
    std::string told = status_description(file);
    EXPECT_TRUE(told.starts_with("Workspace changes are not being saved: ")) << file << ": " << told;
    EXPECT_NE(told.find("Read-only file system"), std::string::npos) << told;
  }
  // Told once on standard error, although every frame and the idle sync failed again.
  EXPECT_EQ(stderr_count("Workspace changes are not being saved"), 1u) << read_text(dir_ / "stderr.txt");
}

TEST_F(StoreStatus, DamagedLogIsNamedAndItsReadableChangesStay) {
  // Another device's log, torn long ago (this device repairs a torn log of its own instead).
  ::setenv("VESK_STATE_DIR", (dir_ / "other-device").c_str(), 1);
  fs::path log = add_connections({"Local", "Lost"});
  ::setenv("VESK_STATE_DIR", (dir_ / "state").c_str(), 1);
  fs::resize_file(log, fs::file_size(log) - 3);  // the last record torn
  fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_EQ(run("store_problem.script", {"--empty"}), 0);
  const std::string expected =
      "A workspace file is damaged: " + log.filename().string() + "; its readable changes were kept";
  EXPECT_EQ(status_description("wide.json"), expected);
  EXPECT_EQ(status_description("narrow.json"), expected);
  json tree = access("wide.json");
  const json* list = find_id(tree, "db.connections");
  ASSERT_TRUE(list) << tree.dump();
  ASSERT_EQ((*list)["children"].size(), 1u);
  EXPECT_EQ((*list)["children"][0]["label"], "Local");
  EXPECT_EQ(stderr_count("A workspace file is damaged"), 1u) << read_text(dir_ / "stderr.txt");
}

}  // namespace
