// `db-client-cli workspace`, run as a separate process the way scripts use it: every command,
// concurrent writers on one directory, and no password anywhere in the workspace files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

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
  }
  void TearDown() override { fs::remove_all(dir_); }

  CliRun ws(const std::string& args, bool with_stderr = false) {
    return run(kCli + " workspace --dir " + quote(dir_.string()) + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null"));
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

}  // namespace
