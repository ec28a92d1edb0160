// `db-client-cli workspace`, run as a separate process the way scripts use it: every command,
// concurrent writers on one directory, and no password anywhere in the workspace files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "doc/workspace_doc.h"
#include "read_only_dir.h"
#include "vesk_doc/persist.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = DBC_BINARY_DIR "/apps/db-client-cli/db-client-cli";

struct CliRun {
  int code = -1;
  std::string out;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CliRun run(const std::string& command) {
  CliRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

class WorkspaceCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kCli)) << "build the db-client-cli target first: " << kCli;
    dir_ = fs::temp_directory_path() / ("dbc-workspace-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Device state (the actors this device may continue) stays out of the user's home.
    ::setenv("VESK_STATE_DIR", state_dir().c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(state_dir());
    fs::remove(out_file());
    fs::remove(err_file());
  }
  fs::path state_dir() const { return dir_.string() + "-state"; }

  CliRun ws(const std::string& args, bool with_stderr = false) {
    return run(kCli + " workspace --dir " + quote(dir_.string()) + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null"));
  }

  // The command line that runs `args` on this workspace, its streams apart.
  std::string command(const std::string& args) const {
    return kCli + " workspace --dir " + quote(dir_.string()) + " " + args + " >" + quote(out_file()) + " 2>" +
           quote(err_file());
  }
  struct Split {
    int code = -1;
    std::string out, err;
  };
  Split split(int code) const { return {code, slurp(out_file()), slurp(err_file())}; }
  Split ws_split(const std::string& args) const {
    int rc = std::system(command(args).c_str());
    return split(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string out_file() const { return dir_.string() + ".out"; }
  std::string err_file() const { return dir_.string() + ".err"; }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".log") out.push_back(entry.path());
    return out;
  }

  fs::path dir_;
};

TEST_F(WorkspaceCli, ConnectionsAndQueriesRoundTrip) {
  CliRun added = ws("add --name 'Orders \"EU\"' --engine mysql --host db.internal --port 3307 --database shop --user ada");
  ASSERT_EQ(added.code, 0);
  std::string id = added.out.substr(0, added.out.find('\n'));
  ASSERT_EQ(id.size(), 36u);
  CliRun sqlite = ws("add --name Local --engine sqlite --file /tmp/x.db");
  ASSERT_EQ(sqlite.code, 0);

  auto list = json_lines(ws("list").out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(),
            nlohmann::json::parse(R"({"id":")" + id +
                                  R"(","name":"Orders \"EU\"","engine":"mysql","host":"db.internal","port":3307,"database":"shop","user":"ada","file_path":""})")
                .dump());
  EXPECT_EQ(list[1]["port"], 0);
  EXPECT_EQ(list[1]["host"], "localhost");
  EXPECT_EQ(list[1]["file_path"], "/tmp/x.db");

  EXPECT_EQ(ws("rename " + id + " Reports").code, 0);
  EXPECT_EQ(json_lines(ws("list").out)[0]["name"], "Reports");
  EXPECT_EQ(ws("remove " + id).code, 0);
  list = json_lines(ws("list").out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Local");

  CliRun saved = ws("save-query Top -- 'SELECT 1\n-- done'");
  ASSERT_EQ(saved.code, 0) << saved.out;
  std::string qid = saved.out.substr(0, 36);
  auto queries = json_lines(ws("queries").out);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["id"], qid);
  EXPECT_EQ(queries[0]["sql"], "SELECT 1\n-- done");
  EXPECT_EQ(ws("remove-query " + qid).code, 0);
  EXPECT_EQ(ws("queries").out, "");

  EXPECT_EQ(ws("editor").out, "");
  EXPECT_EQ(ws("editor --set 'SELECT * FROM t;\n'").code, 0);
  EXPECT_EQ(ws("editor --set 'SELECT * FROM t2;\n'").code, 0);
  EXPECT_EQ(ws("editor").out, "SELECT * FROM t2;\n");
}

TEST_F(WorkspaceCli, RefusesBadInputWithAClearMessage) {
  struct Case {
    std::string args;
    int code;
    const char* message;
  } cases[] = {
      {"", 2, "needs a command"},
      {"frobnicate", 2, "unknown workspace command"},
      {"add --name X --engine oracle", 2, "unknown engine"},
      {"add --engine sqlite", 2, "needs --name"},
      {"add --name X --engine postgres --password hunter2", 2, "unknown option --password"},
      {"add --name X --engine postgres --port 70000", 2, "invalid port"},
      {"list --name X", 2, "does not take --name"},
      {"remove not-an-id", 2, "not a record id"},
      {"remove 0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23", 1, "no connection"},
      {"rename 0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23 X", 1, "no connection"},
      {"remove-query 0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23", 1, "no saved query"},
      {"rename 0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23", 2, "ID and NAME"},
      {"save-query q", 2, "save-query takes NAME and SQL"},
      {"queries extra", 2, "queries takes no arguments"},
      {"add --name X --engine sqlite extra", 2, "add takes no arguments"},
      {"editor --set $'\\xff'", 2, "UTF-8"},
  };
  for (const auto& c : cases) {
    CliRun r = run("bash -c " + quote(kCli + " workspace --dir " + quote(dir_.string()) + " " + c.args + " 2>&1"));
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_EQ(ws("list").out, "");

  // A mistake is caught before the workspace is opened: nothing is created.
  fs::remove_all(dir_);
  EXPECT_EQ(ws("add --name X --engine oracle").code, 2);
  EXPECT_EQ(ws("remove not-an-id").code, 2);
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(WorkspaceCli, NoPasswordReachesTheWorkspaceFiles) {
  const std::string secret = "hunter2-s3cret";
  CliRun r = run("DB_CLIENT_PASSWORD=" + secret + " " + kCli + " workspace --dir " + quote(dir_.string()) +
              " add --name P --engine postgres --user ada 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(ws("save-query q 'SELECT 1'").code, 0);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("password"), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

// Two processes adding 50 connections each to one directory at the same time: all 100 listed.
TEST_F(WorkspaceCli, ConcurrentWritersLoseNothing) {
  auto loop = [&](const std::string& prefix) {
    return "for i in $(seq 1 50); do " + kCli + " workspace --dir " + quote(dir_.string()) + " add --name " + prefix +
           "$i --engine sqlite >/dev/null || exit 1; done";
  };
  std::string both = "(" + loop("a") + ") & p1=$!; (" + loop("b") + ") & p2=$!; wait $p1 || exit 1; wait $p2 || exit 1";
  CliRun r = run("bash -c " + quote(both) + " 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;

  auto list = json_lines(ws("list").out);
  std::set<std::string> names;
  std::set<std::string> ids;
  for (const auto& line : list) {
    names.insert(line["name"].get<std::string>());
    ids.insert(line["id"].get<std::string>());
  }
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(ids.size(), 100u);
  for (int i = 1; i <= 50; ++i) {
    EXPECT_TRUE(names.contains("a" + std::to_string(i))) << i;
    EXPECT_TRUE(names.contains("b" + std::to_string(i))) << i;
  }
}

// A record written by another program under a differently spelled id: rename and remove reach
// it and say so; a rename to the name it already has says that, never a silent success.
TEST_F(WorkspaceCli, RecordsStoredUnderAnotherSpellingOfTheirIdAreReachedAndReported) {
  const std::string id = "0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23";
  const std::string spelled = "{0B7E4C1A-9D2F-4E3B-8A61-5C0D9E7F1A23}";
  {
    auto store = vesk_doc::persist::open(dir_, db_client::workspace_open_options());
    ASSERT_TRUE(store) << store.error();
    vesk_doc::Document& doc = (*store)->doc();
    auto list = db_client::record_list_for_append(doc, db_client::kConnectionsKey);
    auto record = doc.insert_object(list, doc.length(list), vesk_doc::ObjType::Map);
    ASSERT_TRUE(record);
    for (auto [key, value] : {std::pair<const char*, std::string>{"id", spelled}, {"name", "Old"}, {"engine", "sqlite"}})
      ASSERT_TRUE(doc.put(*record, key, value));
    ASSERT_TRUE((*store)->sync());
  }
  ASSERT_EQ(json_lines(ws("list").out).at(0)["id"], id);

  Split renamed = ws_split("rename " + id + " Reports");
  EXPECT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "renamed connection " + id + ", stored as " + spelled + "\n");
  EXPECT_EQ(json_lines(ws("list").out).at(0)["name"], "Reports");

  Split again = ws_split("rename " + id + " Reports");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "connection " + id + " is already named Reports\n");

  Split removed = ws_split("remove " + id);
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed connection " + id + ", stored as " + spelled + "\n");
  EXPECT_EQ(ws("list").out, "");
  // A plain rename says nothing, as before.
  std::string plain = ws("add --name P --engine sqlite").out.substr(0, 36);
  Split quiet = ws_split("rename " + plain + " Q");
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
}

// A read-only folder: reading works as ever; a change that cannot be written fails with an error
// and leaves the workspace as it was.
TEST_F(WorkspaceCli, ReadOnlyFolderReadsButRefusesToPretendAChangeWasSaved) {
  ASSERT_EQ(ws("add --name Kept --engine sqlite").code, 0);
  auto listed = read_only::run(dir_, command("list"));
  if (!listed) GTEST_SKIP() << "cannot make a folder read-only here";
  Split list = split(*listed);
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(json_lines(list.out).size(), 1u);
  EXPECT_EQ(list.err, "");

  Split add = split(read_only::run(dir_, command("add --name Lost --engine sqlite")).value_or(-1));
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.out, "");  // no id of a connection that does not exist
  EXPECT_TRUE(add.err.starts_with("error: ")) << add.err;
  EXPECT_NE(add.err.find("Read-only file system"), std::string::npos) << add.err;
  auto after = json_lines(ws("list").out);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["name"], "Kept");
}

// Another device's torn log: the command prints what it could read and names the file in a
// warning. This device's own torn log is repaired instead (the store's tests show how).
TEST_F(WorkspaceCli, DamagedLogIsNamedInAWarningAndTheRestIsListed) {
  ASSERT_EQ(ws("add --name Kept --engine sqlite").code, 0);
  const auto mine = logs();
  ASSERT_EQ(mine.size(), 1u);
  ::setenv("VESK_STATE_DIR", (state_dir().string() + "-other").c_str(), 1);
  ASSERT_EQ(ws("add --name Torn --engine sqlite").code, 0);
  ::setenv("VESK_STATE_DIR", state_dir().c_str(), 1);
  fs::remove_all(state_dir().string() + "-other");
  fs::path theirs;
  for (const auto& f : logs())
    if (f != mine[0]) theirs = f;
  ASSERT_FALSE(theirs.empty());
  fs::resize_file(theirs, fs::file_size(theirs) - 3);
  // Changed a while ago: not a copy still under way.
  fs::last_write_time(theirs, fs::file_time_type::clock::now() - std::chrono::minutes(5));

  Split list = ws_split("list");
  EXPECT_EQ(list.code, 0);
  auto lines = json_lines(list.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "Kept");
  const std::string name = theirs.filename().string();
  EXPECT_TRUE(list.err.starts_with("warning: A workspace file is damaged: " + name +
                                   "; its readable changes were kept (" + name + " ends inside a record"))
      << list.err;
  EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 1);
}

// Logs renamed by a sync tool are read by content; a rename that builds on another device's
// record whose log is missing is reported as waiting, naming that device.
TEST_F(WorkspaceCli, RenamedLogsAreReadAndChangesWaitingForAMissingLogAreNamed) {
  ::setenv("VESK_STATE_DIR", (state_dir().string() + "-other").c_str(), 1);
  CliRun added = ws("add --name Orders --engine sqlite");
  ::setenv("VESK_STATE_DIR", state_dir().c_str(), 1);
  fs::remove_all(state_dir().string() + "-other");
  ASSERT_EQ(added.code, 0);
  const auto theirs = logs();
  ASSERT_EQ(theirs.size(), 1u);
  std::string id = json_lines(ws("list").out).at(0)["id"];
  fs::rename(theirs[0], dir_ / (theirs[0].stem().string() + " (conflicted copy).LOG"));
  Split list = ws_split("list");
  EXPECT_EQ(list.err, "");
  ASSERT_EQ(json_lines(list.out).size(), 1u);
  ASSERT_EQ(ws("rename " + id + " Sales").code, 0);

  fs::remove(dir_ / (theirs[0].stem().string() + " (conflicted copy).LOG"));
  fs::remove_all(state_dir());  // a fresh device: nothing remembered
  list = ws_split("list");
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(json_lines(list.out).size(), 0u);
  EXPECT_EQ(list.err, "warning: 1 change is waiting for changes from a device whose log is missing or damaged: device " +
                          theirs[0].stem().string() + "\n");
}

// Two windows' stores, each on its own copy of the folder, and the companion writing into one
// of them, while a real sync tool copies both ways every 200 ms for 30 seconds: logs are
// replaced under open stores, arrive in pieces and out of order. In the end both copies and a
// fresh reader of each hold everything typed and added, and nobody warned of anything.
TEST_F(WorkspaceCli, TwoWindowsAndTheCompanionConvergeThroughAFileSyncLoop) {
  if (std::system("command -v rsync >/dev/null 2>&1") != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "rsync is missing";
    GTEST_SKIP() << "rsync is missing (scripts/install-deps installs it)";
  }
  const fs::path a_dir = dir_, b_dir = dir_.string() + "-b";
  fs::remove_all(b_dir);
  fs::create_directories(a_dir);
  fs::create_directories(b_dir);
  auto options = [&](const std::string& device) {
    vesk_doc::OpenOptions o = db_client::workspace_open_options();
    o.state_dir = state_dir().string() + "-" + device;
    return o;
  };
  auto a = vesk_doc::persist::open(a_dir, options("a"));
  auto b = vesk_doc::persist::open(b_dir, options("b"));
  ASSERT_TRUE(a && b);
  std::vector<std::string> told;  // every problem either store ever had
  auto note = [&](vesk_doc::PersistentDocument& store) {
    for (const auto& p : store.problems())
      if (std::find(told.begin(), told.end(), p.message()) == told.end()) told.push_back(p.message());
  };

  std::atomic<bool> stop{false};
  // A file grows to the longer copy and is never cut back: rsync's --update compares times to
  // the second, so it would put a copy taken a moment ago over a log written since, within the
  // same second, and no program can tell such a loss from a deliberate rollback. (Logs replaced
  // under an open store are the store tests' matter.)
  const std::string rsync = "rsync -a --append-verify ";
  const std::string sync_cmd = rsync + quote(a_dir.string() + "/") + " " + quote(b_dir.string() + "/") + " && " + rsync +
                               quote(b_dir.string() + "/") + " " + quote(a_dir.string() + "/");
  std::thread syncer([&] {
    while (!stop) {
      (void)std::system(sync_cmd.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::atomic<int> companion_adds{0};
  std::atomic<int> companion_failures{0};
  std::string companion_err;
  std::thread companion([&] {
    const std::string env = "VESK_STATE_DIR=" + quote(state_dir().string() + "-companion") + " ";
    for (int i = 0; !stop; ++i) {
      CliRun r = run(env + kCli + " workspace --dir " + quote(a_dir.string()) + " add --name companion" +
                     std::to_string(i) + " --engine sqlite 2>&1 >/dev/null");
      if (r.code == 0 && r.out.empty()) {
        ++companion_adds;
      } else {
        ++companion_failures;
        companion_err += r.out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });

  std::size_t typed_a = 0, typed_b = 0;
  auto frame = [&](vesk_doc::PersistentDocument& store, char key, std::size_t& typed) {
    auto& doc = store.doc();
    auto text = db_client::editor_text_object(doc);
    ASSERT_TRUE(doc.splice_text(text, doc.length(text), 0, std::string(1, key)));
    ++typed;
    ASSERT_TRUE(store.flush());
    (void)store.sync_if_due(vesk_doc::PersistentDocument::Clock::now());
    (void)store.poll_external();
    if (auto due = store.rescan_due(); due && vesk_doc::PersistentDocument::Clock::now() >= *due) (void)store.rescan();
    note(store);
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    frame(**a, 'a', typed_a);
    frame(**b, 'b', typed_b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  syncer.join();
  companion.join();
  ASSERT_TRUE((*a)->sync());
  ASSERT_TRUE((*b)->sync());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(std::system(sync_cmd.c_str()), 0);
    ASSERT_TRUE((*a)->rescan());
    ASSERT_TRUE((*b)->rescan());
    ASSERT_TRUE((*a)->sync());
    ASSERT_TRUE((*b)->sync());
  }
  note(**a);
  note(**b);

  EXPECT_EQ(companion_failures, 0) << companion_err;
  EXPECT_GT(companion_adds, 10);
  EXPECT_EQ(told, std::vector<std::string>{});
  auto check = [&](vesk_doc::Document& doc, const std::string& who) {
    SCOPED_TRACE(who);
    const std::string text = db_client::read_editor_text(doc);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), 'a')), typed_a);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), 'b')), typed_b);
    EXPECT_EQ(db_client::read_connections(doc).size(), static_cast<std::size_t>(companion_adds));
  };
  check((*a)->doc(), "window a");
  check((*b)->doc(), "window b");
  EXPECT_EQ((*a)->doc().heads(), (*b)->doc().heads());
  for (const auto& [dir, name] : {std::pair{a_dir, std::string("reader of a")}, std::pair{b_dir, std::string("reader of b")}}) {
    auto reader = vesk_doc::persist::open(dir, options("reader"));
    ASSERT_TRUE(reader);
    check((*reader)->doc(), name);
    EXPECT_EQ((*reader)->problems().size(), 0u);
    EXPECT_EQ(db_client::read_editor_text((*reader)->doc()), db_client::read_editor_text((*a)->doc()));
  }
  a->reset();
  b->reset();
  fs::remove_all(b_dir);
  for (const char* d : {"-a", "-b", "-companion", "-reader"}) fs::remove_all(state_dir().string() + d);
}

}  // namespace
