#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "doc_test_util.h"
#include "vesk_doc/persist.h"

using namespace vesk_doc;
using vesk_doc::testing::dump;
namespace fs = std::filesystem;

namespace {

class DocPersist : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-doc-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = fs::path(tmpl) / "nested" / "workspace";  // parents are created by open
  }
  void TearDown() override { fs::remove_all(dir_.parent_path().parent_path()); }

  std::shared_ptr<PersistentDocument> open() {
    auto store = persist::open(dir_);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? *store : nullptr;
  }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

ObjId connections(Document& doc) {
  if (auto l = doc.get_object(ROOT, "connections", ObjType::List)) return *l;
  return *doc.put_object(ROOT, "connections", ObjType::List);
}

void add_record(Document& doc, const std::string& id) {
  ObjId list = connections(doc);
  ObjId rec = *doc.insert_object(list, doc.length(list), ObjType::Map);
  ASSERT_TRUE(doc.put(rec, "id", id));
}

TEST_F(DocPersist, ReopenedWorkspaceShowsTheSameContent) {
  std::string before;
  {
    auto store = open();
    Document& doc = store->doc();
    add_record(doc, "c1");
    auto editor = *doc.put_object(ROOT, "editor", ObjType::Map);
    auto sql = *doc.put_object(editor, "sql", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(sql, 0, 0, "SELECT 1;"));
    ASSERT_TRUE(store->flush());
    ASSERT_TRUE(doc.splice_text(sql, 7, 1, "2"));  // left for the destructor to write
    before = dump(doc);
    EXPECT_TRUE(store->log_path().string().ends_with(".log"));
  }
  auto store = open();
  EXPECT_EQ(dump(store->doc()), before);
  EXPECT_EQ(store->load_report().logs, 1u);
  EXPECT_EQ(store->load_report().damaged_logs, 0u);
  // A store that only reads leaves no file behind.
  store.reset();
  EXPECT_EQ(logs().size(), 1u);
}

TEST_F(DocPersist, DamagedLogLosesOnlyTheDamagedRecord) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& log);
  };
  const Case cases[] = {
      {"cut inside the last record", [](const fs::path& log) { fs::resize_file(log, fs::file_size(log) - 3); }},
      {"garbage appended", [](const fs::path& log) {
         std::ofstream(log, std::ios::app | std::ios::binary) << std::string("\x07\x00\x00\x00garbage!", 12);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::path damaged;
    {
      auto store = open();
      for (const char* id : {"a", "b", "c"}) {
        add_record(store->doc(), id);
        ASSERT_TRUE(store->flush());
      }
      damaged = store->log_path();
    }
    c.damage(damaged);
    const auto damaged_size = fs::file_size(damaged);
    {
      auto store = open();
      Document& doc = store->doc();
      EXPECT_EQ(store->load_report().damaged_logs, 1u);
      ObjId list = connections(doc);
      std::size_t expected = std::string(c.name).starts_with("cut") ? 2 : 3;
      ASSERT_EQ(doc.length(list), expected);
      add_record(doc, "d");
      ASSERT_TRUE(store->sync());
      EXPECT_NE(store->log_path(), damaged);
    }
    EXPECT_EQ(fs::file_size(damaged), damaged_size);  // never appended to
    auto store = open();
    ObjId list = connections(store->doc());
    EXPECT_EQ(store->doc().get(*store->doc().get_object(list, store->doc().length(list) - 1, ObjType::Map), "id"),
              Value(std::string("d")));
  }
}

TEST_F(DocPersist, OtherStoresChangesArriveThroughPoll) {
  auto a = open();
  auto b = open();
  ASSERT_GE(b->wake_fd(), 0);
  ASSERT_TRUE(a->doc().put(ROOT, "name", std::string("shared")));
  ASSERT_TRUE(a->flush());
  pollfd p{b->wake_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  auto changed = b->poll_external();
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(b->doc().get(ROOT, "name"), Value(std::string("shared")));
  auto again = b->poll_external();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // And back: b's edit reaches a; b's log holds only b's own change.
  ASSERT_TRUE(b->doc().put(ROOT, "port", std::int64_t{5432}));
  ASSERT_TRUE(b->flush());
  ASSERT_TRUE(a->poll_external());
  EXPECT_EQ(a->doc().get(ROOT, "port"), Value(std::int64_t{5432}));
  EXPECT_EQ(a->doc().heads(), b->doc().heads());
}

TEST_F(DocPersist, TwoWritersOnOneDirectoryLoseNothing) {
  {
    auto store = open();
    connections(store->doc());
  }
  constexpr int per_writer = 150;
  std::atomic<int> done{0};
  auto writer = [&](const std::string& prefix, std::size_t* seen) {
    auto store = open();
    for (int i = 0; i < per_writer; ++i) {
      add_record(store->doc(), prefix + std::to_string(i));
      ASSERT_TRUE(store->flush());
      ASSERT_TRUE(store->poll_external());
    }
    done.fetch_add(1);
    while (done.load() < 2) std::this_thread::yield();
    ASSERT_TRUE(store->poll_external());
    *seen = store->doc().length(connections(store->doc()));
  };
  std::size_t seen_a = 0, seen_b = 0;
  std::thread ta(writer, "a", &seen_a), tb(writer, "b", &seen_b);
  ta.join();
  tb.join();
  EXPECT_EQ(seen_a, 2u * per_writer);
  EXPECT_EQ(seen_b, 2u * per_writer);
  auto store = open();
  Document& doc = store->doc();
  ObjId list = connections(doc);
  ASSERT_EQ(doc.length(list), 2u * per_writer);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < doc.length(list); ++i)
    ids.insert(std::get<std::string>(*doc.get(*doc.get_object(list, i, ObjType::Map), "id")));
  EXPECT_EQ(ids.size(), 2u * per_writer);
}

TEST_F(DocPersist, OpenRefusesAFileAndTheDefaultDirectoryFollowsTheEnvironment) {
  fs::create_directories(dir_.parent_path());
  std::ofstream(dir_) << "not a directory";
  EXPECT_FALSE(persist::open(dir_));
  EXPECT_FALSE(persist::open(dir_ / "below"));

  struct Env { const char* vesk; const char* xdg; const char* home; const char* expected; };
  const Env cases[] = {
      {"/w/space", "/xdg", "/home/u", "/w/space"},
      {nullptr, "/xdg", "/home/u", "/xdg/db-client/workspace"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/db-client/workspace"},
      {"", "", "/home/u", "/home/u/.local/share/db-client/workspace"},
  };
  auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  for (const auto& c : cases) {
    set("VESK_WORKSPACE_DIR", c.vesk);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(persist::default_workspace_dir(), fs::path(c.expected));
  }
  ::unsetenv("VESK_WORKSPACE_DIR");
  ::unsetenv("XDG_DATA_HOME");
  set("HOME", old_home ? saved_home.c_str() : nullptr);
}

}  // namespace
