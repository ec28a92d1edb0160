#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "doc_test_util.h"
#include "vesk_doc/log_format.h"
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
    root_ = tmpl;
    dir_ = root_ / "nested" / "workspace";  // parents are created by open
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(root_);
  }

  // `device` names a device: stores of one device share its state (actors, snapshots).
  OpenOptions options(const std::string& device = "one") const {
    OpenOptions o;
    o.state_dir = root_ / ("state-" + device);
    return o;
  }
  std::shared_ptr<PersistentDocument> open(const OpenOptions& o) {
    auto store = persist::open(dir_, o);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? *store : nullptr;
  }
  std::shared_ptr<PersistentDocument> open(const std::string& device = "one") { return open(options(device)); }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".log") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> problem_texts(const PersistentDocument& store) {
    std::vector<std::string> out;
    for (const auto& p : store.problems()) out.push_back(p.message());
    return out;
  }

  fs::path root_, dir_;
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

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A log of `doc`'s own changes, as its store would write it.
std::string log_of(Document& doc) {
  std::string out = log::file_header(), payload;
  for (const auto& c : doc.changes()) {
    if (!(c.actor == doc.actor())) continue;
    payload.clear();
    encode_change(c, payload);
    log::append_record(out, payload);
  }
  return out;
}

TEST_F(DocPersist, ReopenedWorkspaceShowsTheSameContentAndKeepsItsLog) {
  std::string before;
  fs::path first_log;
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
    first_log = store->log_path();
    EXPECT_TRUE(first_log.string().ends_with(".log"));
  }
  // Every later start of this device continues the same actor and log: the folder does not
  // gather one file per start.
  for (int start = 0; start < 5; ++start) {
    auto store = open();
    EXPECT_EQ(dump(store->doc()), before);
    EXPECT_TRUE(store->load_report().reused_actor);
    EXPECT_EQ(store->log_path(), first_log);
    ASSERT_TRUE(store->doc().put(ROOT, "start", std::int64_t{start}));
    before = dump(store->doc());
  }
  EXPECT_EQ(logs(), std::vector<fs::path>{first_log});
  // Another device never takes this device's actor.
  auto other = open("two");
  EXPECT_FALSE(other->load_report().reused_actor);
  ASSERT_TRUE(other->doc().put(ROOT, "other", true));
  ASSERT_TRUE(other->sync());
  EXPECT_EQ(logs().size(), 2u);
}

TEST_F(DocPersist, ProcessesRunningAtOnceEachHaveTheirOwnLog) {
  {
    auto seed = open();
    add_record(seed->doc(), "seed");
  }
  auto a = open();
  auto b = open();  // a holds the device's log: b must not write into it
  EXPECT_TRUE(a->load_report().reused_actor);
  EXPECT_FALSE(b->load_report().reused_actor);
  add_record(a->doc(), "a");
  add_record(b->doc(), "b");
  ASSERT_TRUE(a->sync());
  ASSERT_TRUE(b->sync());
  EXPECT_NE(a->log_path(), b->log_path());
  a.reset();
  b.reset();
  EXPECT_EQ(logs().size(), 2u);
  // Both logs now belong to this device; later starts reuse them instead of adding more.
  auto c = open();
  auto d = open();
  auto e = open();
  EXPECT_TRUE(c->load_report().reused_actor);
  EXPECT_TRUE(d->load_report().reused_actor);
  EXPECT_FALSE(e->load_report().reused_actor);
  EXPECT_EQ(c->doc().length(connections(c->doc())), 3u);
}

// A log of this device cut inside a record (power loss, a copy taken mid-write) is repaired
// under its lock: the torn bytes move to a side file in the device state and the log goes on.
// A log with a complete but wrong record is never continued. Both keep every whole record.
TEST_F(DocPersist, DamagedLogLosesOnlyTheDamagedRecordAndIsReported) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& log);
    std::size_t kept;
    std::string torn;  // bytes moved aside; empty: the log is not continued
  };
  const Case cases[] = {
      {"cut inside the last record", [](const fs::path& log) { fs::resize_file(log, fs::file_size(log) - 3); }, 2, "x"},
      {"a torn header appended",
       [](const fs::path& log) { std::ofstream(log, std::ios::app | std::ios::binary) << std::string("\x07\x00\x00", 3); },
       3, std::string("\x07\x00\x00", 3)},
      {"a whole record with a wrong checksum",
       [](const fs::path& log) {
         std::ofstream(log, std::ios::app | std::ios::binary) << std::string("\x04\x00\x00\x00XXXXabcd", 12);
       },
       3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::path damaged;
    std::string whole;
    {
      auto store = open();
      for (const char* id : {"a", "b", "c"}) {
        add_record(store->doc(), id);
        ASSERT_TRUE(store->flush());
        if (whole.empty() && std::string(id) == "b") whole = read_file(store->log_path());
      }
      damaged = store->log_path();
    }
    const std::string before_damage = read_file(damaged);
    c.damage(damaged);
    const std::string damaged_bytes = read_file(damaged);
    {
      auto store = open();
      Document& doc = store->doc();
      EXPECT_EQ(store->load_report().damaged_logs, c.torn.empty() ? 1u : 0u);
      ASSERT_EQ(doc.length(connections(doc)), c.kept);
      add_record(doc, "d");
      ASSERT_TRUE(store->sync());
      if (c.torn.empty()) {
        EXPECT_EQ(problem_texts(*store), std::vector<std::string>{"A workspace file is damaged: " +
                                                                  damaged.filename().string() +
                                                                  "; its readable changes were kept"});
        EXPECT_NE(store->log_path(), damaged);
      } else {
        EXPECT_EQ(problem_texts(*store), std::vector<std::string>{});
        EXPECT_EQ(store->log_path(), damaged);
      }
    }
    if (c.torn.empty()) {
      EXPECT_EQ(read_file(damaged), damaged_bytes);  // never appended to
    } else {
      // The whole records stay as they were, the torn bytes are kept aside, "d" follows.
      const std::string good = c.kept == 3 ? before_damage : whole;
      EXPECT_EQ(read_file(damaged).substr(0, good.size()), good);
      std::vector<std::string> side;
      for (const auto& e : fs::recursive_directory_iterator(root_ / "state-one"))
        if (e.path().filename().string().find(".torn-") != std::string::npos) side.push_back(read_file(e.path()));
      ASSERT_EQ(side.size(), 1u);
      EXPECT_EQ(side[0], damaged_bytes.substr(good.size()));
      if (c.torn != "x") {
        EXPECT_EQ(side[0], c.torn);
      }
    }
    auto store = open();
    Document& doc = store->doc();
    EXPECT_EQ(problem_texts(*store).size(), c.torn.empty() ? 1u : 0u);
    ObjId list = connections(doc);
    EXPECT_EQ(doc.length(list), c.kept + 1);
    EXPECT_EQ(doc.get(*doc.get_object(list, doc.length(list) - 1, ObjType::Map), "id"), Value(std::string("d")));
  }
}

TEST_F(DocPersist, ForeignAndDishonestRecordsAreRefusedAndNamed) {
  fs::create_directories(dir_);
  // b's log carries one of its own changes, then one of a's (which only a's log may hold),
  // then another of its own.
  Document a(*ActorId::from_hex(std::string(32, 'a'))), b(*ActorId::from_hex(std::string(32, 'b')));
  ASSERT_TRUE(a.put(ROOT, "from_a", true));
  ASSERT_TRUE(b.put(ROOT, "b1", true));
  b.commit();
  ASSERT_TRUE(b.put(ROOT, "b2", true));
  {
    std::string out = log::file_header(), pl;
    for (const Change* c : {&b.changes()[0], &a.changes().back(), &b.changes()[1]}) {
      pl.clear();
      encode_change(*c, pl);
      log::append_record(out, pl);
    }
    write_file(dir_ / (b.actor().hex() + ".log"), out);
  }
  // A log of a hostile actor whose counters jump far ahead.
  Change jump;
  jump.actor = *ActorId::from_hex(std::string(32, 'e'));
  jump.seq = 1;
  jump.start_op = max_counter - 10;
  jump.ops.push_back(Op{OpKind::Put, ROOT, "x", {}, {}, std::int64_t{1}});
  {
    std::string out = log::file_header(), pl;
    encode_change(jump, pl);
    log::append_record(out, pl);
    write_file(dir_ / (jump.actor.hex() + ".log"), out);
  }
  auto store = open();
  Document& doc = store->doc();
  EXPECT_EQ(doc.get(ROOT, "b1"), Value(true));
  EXPECT_EQ(doc.get(ROOT, "b2"), Value(true));
  EXPECT_FALSE(doc.get(ROOT, "from_a"));
  EXPECT_FALSE(doc.get(ROOT, "x"));
  std::set<std::string> files;
  for (const auto& p : store->problems()) {
    EXPECT_EQ(p.kind, StoreProblem::Kind::Damaged);
    files.insert(p.file);
  }
  EXPECT_EQ(files, (std::set<std::string>{b.actor().hex() + ".log", jump.actor.hex() + ".log"}));
  // Local changes stay writable and readable by the next replica.
  ASSERT_TRUE(doc.put(ROOT, "after", true));
  ASSERT_TRUE(store->sync());
  auto reader = open("two");
  EXPECT_EQ(reader->doc().get(ROOT, "after"), Value(true));
}

TEST_F(DocPersist, OtherStoresChangesArriveThroughPoll) {
  auto a = open();
  auto b = open("two");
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

TEST_F(DocPersist, PreSizedLogCompletedLaterIsReadAgain) {
  fs::create_directories(dir_);
  Document writer(*ActorId::from_hex(std::string(32, 'c')));
  ASSERT_TRUE(writer.put(ROOT, "first", true));
  writer.commit();
  ASSERT_TRUE(writer.put(ROOT, "second", true));
  const std::string full = log_of(writer);
  const fs::path log = dir_ / (writer.actor().hex() + ".log");
  // A sync tool creates the file at its final size and fills blocks out of order: first the
  // header and the first record, zeros after.
  std::string partial(full.size(), '\0');
  std::string one = log::file_header(), payload;
  encode_change(writer.changes()[0], payload);
  log::append_record(one, payload);
  partial.replace(0, one.size(), one);
  write_file(log, partial);

  // Completed in place (watched, or seen by the periodic rescan), or as a new file renamed over
  // the old one, as sync tools that write a temporary copy do.
  enum Mode { InPlaceWatched, InPlaceRescanned, RenamedWatched };
  for (Mode mode : {InPlaceWatched, InPlaceRescanned, RenamedWatched}) {
    SCOPED_TRACE(mode);
    const bool watched = mode != InPlaceRescanned;
    write_file(log, partial);
    OpenOptions o = options("device" + std::to_string(mode));
    o.watch = watched;
    auto store = open(o);
    EXPECT_EQ(store->watching(), watched);
    EXPECT_EQ(store->rescan_due().has_value(), !watched);
    EXPECT_EQ(store->doc().get(ROOT, "first"), Value(true));
    EXPECT_FALSE(store->doc().get(ROOT, "second"));
    ASSERT_EQ(store->problems().size(), 1u);
    EXPECT_EQ(store->problems()[0].file, log.filename().string());

    if (mode == RenamedWatched) {
      write_file(dir_ / "incoming.tmp", full);
      fs::rename(dir_ / "incoming.tmp", log);
    } else {
      int fd = ::open(log.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, full.data() + one.size(), full.size() - one.size(), static_cast<off_t>(one.size())),
                static_cast<ssize_t>(full.size() - one.size()));
      ::close(fd);
    }
    if (watched) {
      pollfd p{store->wake_fd(), POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 2000), 1);
      ASSERT_TRUE(store->poll_external());
    } else {
      ASSERT_TRUE(store->rescan());
    }
    EXPECT_EQ(store->doc().get(ROOT, "second"), Value(true));
    EXPECT_TRUE(store->problems().empty());
  }
}

TEST_F(DocPersist, AFifoNamedLikeALogNeitherBlocksNorBreaksTheOpen) {
  fs::create_directories(dir_);
  const fs::path fifo = dir_ / (std::string(32, 'f') + ".log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    auto seed = open("two");
    ASSERT_TRUE(seed->doc().put(ROOT, "k", true));
  }
  auto store = open();  // would hang here if the FIFO were opened for a blocking read
  EXPECT_EQ(store->doc().get(ROOT, "k"), Value(true));
  ASSERT_EQ(store->problems().size(), 1u);
  EXPECT_EQ(store->problems()[0].file, fifo.filename().string());
  EXPECT_TRUE(store->rescan());
}

TEST_F(DocPersist, ChangesThatCannotBeWrittenAreReportedAndWrittenOnceTheyCan) {
  auto store = open();
  ASSERT_TRUE(store->doc().put(ROOT, "k", std::int64_t{1}));

  // The log cannot be created: something else already sits at its name.
  const fs::path blocker = dir_ / (store->doc().actor().hex() + ".log");
  fs::create_directories(blocker);
  auto failed = store->flush();
  ASSERT_FALSE(failed);
  ASSERT_EQ(store->problems().size(), 1u);
  EXPECT_EQ(store->problems()[0].kind, StoreProblem::Kind::NotSaved);
  EXPECT_TRUE(store->problems()[0].message().starts_with("Workspace changes are not being saved: cannot create "));
  ASSERT_TRUE(store->sync_due());
  fs::remove(blocker);
  ASSERT_TRUE(store->sync());
  EXPECT_TRUE(store->problems().empty());
  EXPECT_FALSE(store->sync_due());

  // The disk is full: a write that does not fit leaves the log as it was.
  const auto size = fs::file_size(store->log_path());
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tight = old;
  tight.rlim_cur = size + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  ASSERT_TRUE(store->doc().put(ROOT, "k", std::string(100, 'x')));
  auto full = store->flush();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(full);
  EXPECT_EQ(fs::file_size(store->log_path()), size);
  ASSERT_EQ(store->problems().size(), 1u);
  EXPECT_EQ(store->problems()[0].kind, StoreProblem::Kind::NotSaved);
  ASSERT_TRUE(store->sync());
  EXPECT_TRUE(store->problems().empty());
  store.reset();
  EXPECT_EQ(open("two")->doc().get(ROOT, "k"), Value(std::string(100, 'x')));
}

// Permissions do not bind root: as root the folder is bound read-only over itself in a mount
// namespace of this process alone (a read-only mount, as a full or read-only disk behaves).
bool make_read_only(const fs::path& dir) {
  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    return true;
  }
  const char* d = dir.c_str();
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(d, d, nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST_F(DocPersist, BigEditsAreStoredAsReadableChangesAndAnOversizedChangeIsRefusedWithItsSize) {
  auto store = open();
  Document& doc = store->doc();
  const ObjId sql = *doc.put_object(ROOT, "sql", ObjType::Text);
  // A paste of 5 MB: the document cuts it into changes far below the largest record.
  const std::string paste = std::string(5u << 20, 'p') + "é";
  ASSERT_TRUE(doc.splice_text(sql, 0, 0, paste));
  ASSERT_TRUE(doc.splice_text(sql, 3, 2, "é"));
  ASSERT_TRUE(store->sync());
  EXPECT_TRUE(store->problems().empty());
  const auto size = fs::file_size(store->log_path());
  {
    auto other = open("two");
    EXPECT_TRUE(other->problems().empty());
    EXPECT_EQ(other->doc().text(sql), doc.text(sql));
    EXPECT_EQ(other->doc().text_chars(sql), paste.size() - 1 - 1);
  }

  // A change above the largest record (made by hand: the document never makes one) is not
  // written; the refusal says how big it is and what the limit is, and the log stays whole.
  Change big;
  big.actor = doc.actor();
  big.seq = doc.applied_seq(doc.actor()) + 1;
  for (const auto& c : doc.changes()) big.start_op = std::max(big.start_op, c.start_op + c.width());
  for (const auto& h : doc.heads())
    if (!(h.actor == big.actor)) big.deps.push_back(h);
  big.ops.push_back(Op{OpKind::Put, ROOT, "huge", {}, {}, std::string(log::max_record, 'h')});
  ASSERT_EQ(doc.apply_changes(std::vector<Change>{big}), 1u);
  ASSERT_FALSE(store->flush());
  ASSERT_EQ(store->problems().size(), 1u);
  EXPECT_EQ(store->problems()[0].kind, StoreProblem::Kind::NotSaved);
  const std::string message = store->problems()[0].message();
  EXPECT_NE(message.find("more than the " + std::to_string(log::max_record) + " a change may hold"), std::string::npos)
      << message;
  EXPECT_EQ(fs::file_size(store->log_path()), size);
}

TEST_F(DocPersist, ReadOnlyFolderIsReportedNotSilent) {
  { auto seed = open("two"); ASSERT_TRUE(seed->doc().put(ROOT, "k", true)); }
  if (!make_read_only(dir_)) GTEST_SKIP() << "cannot make a folder read-only here: " << std::strerror(errno);
  {
    auto store = open();
    EXPECT_EQ(store->doc().get(ROOT, "k"), Value(true));  // reading still works
    ASSERT_TRUE(store->doc().put(ROOT, "k", false));
    EXPECT_FALSE(store->sync());
    ASSERT_EQ(store->problems().size(), 1u);
    const std::string message = store->problems()[0].message();
    EXPECT_TRUE(message.find("Permission denied") != std::string::npos ||
                message.find("Read-only file system") != std::string::npos)
        << message;
  }
  if (::geteuid() == 0) ::umount2(dir_.c_str(), MNT_DETACH);
}

TEST_F(DocPersist, SyncIsDueWithinASecondAndDependenciesAreSyncedFirst) {
  auto other = open("two");
  ASSERT_TRUE(other->doc().put(ROOT, "theirs", true));
  ASSERT_TRUE(other->flush());
  auto store = open();
  EXPECT_FALSE(store->sync_due());
  ASSERT_TRUE(store->doc().put(ROOT, "mine", true));  // depends on "theirs"
  const auto before = PersistentDocument::Clock::now();
  ASSERT_TRUE(store->flush());
  ASSERT_TRUE(store->sync_due());
  EXPECT_GE(*store->sync_due(), before + PersistentDocument::max_sync_delay);
  EXPECT_LE(*store->sync_due(), PersistentDocument::Clock::now() + PersistentDocument::max_sync_delay);
  EXPECT_EQ(store->sync_if_due(before), false);
  EXPECT_EQ(store->sync_if_due(*store->sync_due()), true);
  EXPECT_FALSE(store->sync_due());
  EXPECT_EQ(store->last_synced_files(),
            (std::vector<std::string>{other->log_path().filename().string(), store->log_path().filename().string()}));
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
  EXPECT_TRUE(store->problems().empty());
}

TEST_F(DocPersist, RolledBackLogIsNotContinued) {
  fs::path log;
  std::string backup;
  {
    auto store = open();
    ASSERT_TRUE(store->doc().put(ROOT, "n", std::int64_t{1}));
    ASSERT_TRUE(store->sync());
    log = store->log_path();
    backup = read_file(log);
    ASSERT_TRUE(store->doc().put(ROOT, "n", std::int64_t{2}));
  }
  {
    auto other = open("two");  // another device builds on the change the backup lacks
    ASSERT_TRUE(other->doc().put(ROOT, "seen", std::int64_t{2}));
  }
  write_file(log, backup);  // the folder is restored from a backup
  auto store = open();
  EXPECT_FALSE(store->load_report().reused_actor);
  ASSERT_TRUE(store->doc().put(ROOT, "n", std::int64_t{3}));
  ASSERT_TRUE(store->sync());
  EXPECT_NE(store->log_path(), log);
}

TEST_F(DocPersist, GenesisObjectsAreSharedByStoresThatCreateThemAtOnce) {
  std::vector<Op> ops{Op{OpKind::Put, ROOT, "editor", {}, {}, ObjType::Map},
                      Op{OpKind::Put, {1, ActorId{}}, "sql", {}, {}, ObjType::Text}};
  OpenOptions o1 = options("one"), o2 = options("two");
  o1.genesis = o2.genesis = Document::make_genesis(ops);
  const ObjId text{2, o1.genesis->actor};
  // Two devices start before either has seen the other's log, and both type.
  auto a = open(o1);
  auto b = open(o2);
  ASSERT_TRUE(a->doc().splice_text(text, 0, 0, "SELECT a;"));
  ASSERT_TRUE(b->doc().splice_text(text, 0, 0, "SELECT b;"));
  ASSERT_TRUE(a->sync());
  ASSERT_TRUE(b->sync());
  ASSERT_TRUE(a->rescan());
  ASSERT_TRUE(b->rescan());
  EXPECT_EQ(a->doc().text(text), b->doc().text(text));
  EXPECT_NE(a->doc().text(text).find("SELECT a;"), std::string::npos);
  EXPECT_NE(a->doc().text(text).find("SELECT b;"), std::string::npos);
  // A reader that does not build the genesis itself finds it in the logs it reads: its actor is
  // a digest of its content, so no log can carry another change under it.
  for (const auto& log : logs()) EXPECT_NE(log.filename().string().substr(0, 8), "00000000");
  auto reader = open("three");
  EXPECT_EQ(reader->doc().text(text), a->doc().text(text));
  EXPECT_TRUE(reader->problems().empty());
  // Another genesis is refused as an option.
  OpenOptions bad = options();
  bad.genesis = Document::make_genesis(ops);
  bad.genesis->start_op = 2;
  EXPECT_FALSE(persist::open(dir_, bad));
}

TEST_F(DocPersist, SnapshotReplacesReplayAndIsIgnoredWhenItCannotBeTrusted) {
  std::string expected;
  {
    auto store = open();
    ObjId text = *store->doc().put_object(ROOT, "sql", ObjType::Text);
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(store->doc().splice_text(text, store->doc().length(text), 0, "ab"));
      store->doc().commit();
      if (i % 3 == 0) {
        ASSERT_TRUE(store->doc().splice_text(text, 0, 1, ""));
      }
    }
    add_record(store->doc(), "r");
    ASSERT_TRUE(store->compact());
    // Written after the snapshot: read from the log's tail.
    ASSERT_TRUE(store->doc().put(ROOT, "after", true));
    expected = dump(store->doc());
  }
  {
    auto other = open("two");  // another device's log, also after the snapshot
    ASSERT_TRUE(other->doc().put(ROOT, "device_two", true));
    expected = dump(other->doc());
  }
  fs::path snapshot;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "state-one"))
    if (e.path().extension() == ".snapshot") snapshot = e.path();
  ASSERT_FALSE(snapshot.empty());
  const std::string good = read_file(snapshot);
  {
    auto store = open();
    EXPECT_TRUE(store->load_report().snapshot);
    EXPECT_TRUE(store->load_report().reused_actor);
    EXPECT_LT(store->load_report().changes, 5u);  // only what came after the snapshot
    EXPECT_EQ(dump(store->doc()), expected);
    ASSERT_TRUE(store->doc().put(ROOT, "later", true));  // continues the log after a snapshot load
    expected = dump(store->doc());
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  const Case cases[] = {
      {"torn", good.substr(0, good.size() - 7)},
      {"partial", good.substr(0, 12)},
      {"bit flipped", flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(snapshot, c.bytes);
    auto store = open();
    EXPECT_FALSE(store->load_report().snapshot);
    EXPECT_EQ(dump(store->doc()), expected);
  }
  // Foreign: the folder at this path is now another workspace, whose logs the snapshot does
  // not describe.
  write_file(snapshot, good);
  fs::rename(dir_, root_ / "old-workspace");
  {
    auto other = open("two");
    ASSERT_TRUE(other->doc().put(ROOT, "another", true));
  }
  auto store = open();
  EXPECT_FALSE(store->load_report().snapshot);
  EXPECT_EQ(dump(store->doc()), "{another:true|,}");
}

TEST_F(DocPersist, ConcurrentCompactionOnTwoDevicesLosesNothing) {
  {
    auto seed = open("zero");
    connections(seed->doc());
  }
  auto a = open("one");
  auto b = open("two");
  for (int i = 0; i < 20; ++i) {
    add_record(a->doc(), "a" + std::to_string(i));
    add_record(b->doc(), "b" + std::to_string(i));
  }
  ASSERT_TRUE(a->compact());
  ASSERT_TRUE(b->compact());
  add_record(a->doc(), "a-late");
  add_record(b->doc(), "b-late");
  a.reset();
  b.reset();
  for (const char* device : {"one", "two"}) {
    SCOPED_TRACE(device);
    auto store = open(device);
    EXPECT_TRUE(store->load_report().snapshot);
    EXPECT_EQ(store->doc().length(connections(store->doc())), 42u);
  }
}

TEST_F(DocPersist, OpenRefusesAFileAndTheDefaultDirectoriesFollowTheEnvironment) {
  fs::create_directories(dir_.parent_path());
  std::ofstream(dir_) << "not a directory";
  EXPECT_FALSE(persist::open(dir_, options()));
  EXPECT_FALSE(persist::open(dir_ / "below", options()));

  struct Env {
    const char* vesk;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Env cases[] = {
      {"/w/space", "/xdg", "/home/u", "/w/space"},
      {nullptr, "/xdg", "/home/u", "/xdg/db-client/workspace"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/db-client/workspace"},
      {"", "", "/home/u", "/home/u/.local/share/db-client/workspace"},
  };
  const Env state_cases[] = {
      {"/s", "/xdg", "/home/u", "/s"},
      {nullptr, "/xdg", "/home/u", "/xdg/vesk-doc"},
      {nullptr, "relative", "/home/u", "/home/u/.local/state/vesk-doc"},
      {nullptr, nullptr, nullptr, ""},
  };
  auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto old_home = saved("HOME"), old_state = saved("VESK_STATE_DIR"), old_xdg_state = saved("XDG_STATE_HOME");
  for (const auto& c : cases) {
    set("VESK_WORKSPACE_DIR", c.vesk);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(persist::default_workspace_dir(), fs::path(c.expected));
  }
  for (const auto& c : state_cases) {
    set("VESK_STATE_DIR", c.vesk);
    set("XDG_STATE_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(persist::default_state_dir(), fs::path(c.expected));
  }
  ::unsetenv("VESK_WORKSPACE_DIR");
  ::unsetenv("XDG_DATA_HOME");
  set("HOME", old_home ? old_home->c_str() : nullptr);
  set("VESK_STATE_DIR", old_state ? old_state->c_str() : nullptr);
  set("XDG_STATE_HOME", old_xdg_state ? old_xdg_state->c_str() : nullptr);
}

}  // namespace

// Sync tools rename logs (conflict suffixes, other spellings): the content says what a file is.
TEST_F(DocPersist, LogsAreFoundByTheirContentWhateverTheirName) {
  std::string hex;
  {
    auto store = open();
    for (int i = 0; i < 3; ++i) add_record(store->doc(), "c" + std::to_string(i));
    ASSERT_TRUE(store->sync());
    hex = store->doc().actor().hex();
  }
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  fs::rename(dir_ / (hex + ".log"), dir_ / (upper + " (conflicted copy 2026-12-14).LOG"));
  write_file(dir_ / "notes.txt", "not a log");
  write_file(dir_ / ".partial.log.XXXX", log::file_header().substr(0, 5));  // a sync tool's temporary
  auto reader = open("two");
  EXPECT_EQ(reader->doc().length(connections(reader->doc())), 3u);
  EXPECT_EQ(problem_texts(*reader), std::vector<std::string>{});
  // A second copy of the same log under another name adds nothing and says nothing.
  fs::copy_file(dir_ / (upper + " (conflicted copy 2026-12-14).LOG"), dir_ / (hex + ".log"));
  add_record(reader->doc(), "after");
  ASSERT_TRUE(reader->sync());
  auto third = open("three");
  EXPECT_EQ(third->doc().length(connections(third->doc())), 4u);
  EXPECT_EQ(problem_texts(*third), std::vector<std::string>{});
}

// A home folder cloned to a new machine carries the device state: the copy must not continue the
// original's actors. Two writers that did share one (state made before the binding existed)
// write different changes under one number; the sync tool keeps one and renames the other.
TEST_F(DocPersist, ClonedDeviceStateNeverSharesAnActorAndAConflictCopyIsReported) {
  {
    auto store = open();
    add_record(store->doc(), "first");
  }
  fs::copy(root_ / "state-one", root_ / "state-clone", fs::copy_options::recursive);
  {
    auto clone = open("clone");
    EXPECT_FALSE(clone->load_report().reused_actor);
    add_record(clone->doc(), "from the clone");
  }
  EXPECT_TRUE(open()->load_report().reused_actor);  // the original keeps its own

  // The shared actor's offline histories: both continue change 2 differently.
  auto a = open();
  ASSERT_TRUE(a->load_report().reused_actor);
  const ActorId shared = a->doc().actor();
  const std::string log_name = a->log_path().filename().string();
  Document b = *Document::load(
      [&] {
        auto bytes = read_file(a->log_path());
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
      }(),
      shared);
  add_record(a->doc(), "a's change");
  ASSERT_TRUE(a->sync());
  add_record(b, "b's change");
  add_record(b, "b's next change");
  write_file(dir_ / (shared.hex() + " (conflict copy).log"), log_of(b));
  ASSERT_TRUE(a->rescan());
  const std::string expected = "Two different changes claim to be change " +
                               std::to_string(a->doc().applied_seq(shared)) + " of device " + shared.hex();
  ASSERT_EQ(a->problems().size(), 1u);
  EXPECT_EQ(a->problems()[0].kind, StoreProblem::Kind::Conflict);
  EXPECT_TRUE(a->problems()[0].message().starts_with(expected)) << a->problems()[0].message();
  // a moved to a fresh actor at once: its next change is in a new log, the shared one untouched.
  const std::string shared_log = read_file(dir_ / log_name);
  add_record(a->doc(), "a later");
  ASSERT_TRUE(a->sync());
  EXPECT_FALSE(a->doc().actor() == shared);
  EXPECT_EQ(read_file(dir_ / log_name), shared_log);
  EXPECT_TRUE(fs::exists(dir_ / (shared.hex() + " (conflict copy).log")));  // kept, never removed
  // Another device sees the conflict too, one version of change 2, and a's later change.
  auto c = open("three");
  EXPECT_EQ(c->problems().size(), 1u);
  EXPECT_EQ(c->problems()[0].kind, StoreProblem::Kind::Conflict);
  std::set<std::string> ids;
  ObjId list = connections(c->doc());
  for (std::size_t i = 0; i < c->doc().length(list); ++i)
    ids.insert(std::get<std::string>(*c->doc().get(*c->doc().get_object(list, i, ObjType::Map), "id")));
  EXPECT_TRUE(ids.contains("first"));
  EXPECT_TRUE(ids.contains("from the clone"));
  EXPECT_TRUE(ids.contains("a later"));
  EXPECT_NE(ids.contains("a's change"), ids.contains("b's change"));
}

// A sync tool renames its copy of this store's log into place, or removes it: the store notices
// before its next append and nothing typed is lost.
TEST_F(DocPersist, OwnLogReplacedOrRemovedUnderAnOpenStoreLosesNothing) {
  struct Case {
    const char* name;
    void (*replace)(const fs::path& log, const std::string& older, const std::string& extra);
    bool conflict;  // another device wrote a different change under this store's next number
  };
  const Case cases[] = {
      {"replaced by a copy with the same bytes",
       [](const fs::path& log, const std::string&, const std::string&) {
         fs::copy_file(log, log.string() + ".tmp");
         fs::rename(log.string() + ".tmp", log);
       },
       false},
      {"removed", [](const fs::path& log, const std::string&, const std::string&) { fs::remove(log); }, false},
      {"replaced by an older copy",
       [](const fs::path& log, const std::string& older, const std::string&) {
         write_file(log.string() + ".tmp", older);
         fs::rename(log.string() + ".tmp", log);
       },
       false},
      {"written in place by another device",
       [](const fs::path& log, const std::string&, const std::string& extra) { std::ofstream(log, std::ios::app | std::ios::binary) << extra; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    auto store = open();
    auto editor = *store->doc().put_object(ROOT, "editor", ObjType::Map);
    auto sql = *store->doc().put_object(editor, "sql", ObjType::Text);
    ASSERT_TRUE(store->flush());
    const std::string older = read_file(store->log_path());
    ASSERT_TRUE(store->doc().splice_text(sql, 0, 0, "SELECT"));
    ASSERT_TRUE(store->flush());
    const ActorId actor = store->doc().actor();
    // Another device's change under this actor (only used by the in-place case).
    Document other = *Document::load(
        [&] {
          auto bytes = read_file(store->log_path());
          return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }(),
        actor);
    ASSERT_TRUE(other.put(ROOT, "other", true));
    std::string extra;
    {
      std::string pl;
      encode_change(other.changes().back(), pl);
      log::append_record(extra, pl);
    }
    c.replace(store->log_path(), older, extra);
    ASSERT_TRUE(store->doc().splice_text(sql, 6, 0, " 1"));
    ASSERT_TRUE(store->sync());
    // Its edit is kept either way: after a conflict, in a file of its own, and under a fresh
    // actor from then on.
    EXPECT_EQ(store->doc().actor() == actor, !c.conflict);
    auto reader = open("two");
    EXPECT_EQ(reader->doc().text(*reader->doc().get_object(*reader->doc().get_object(ROOT, "editor", ObjType::Map),
                                                           "sql", ObjType::Text)),
              "SELECT 1");
    if (c.conflict) {
      ASSERT_EQ(reader->problems().size(), 1u);
      EXPECT_TRUE(reader->problems()[0].message().starts_with("Two different changes claim to be change 3 of device " +
                                                              actor.hex()));
    } else {
      EXPECT_EQ(problem_texts(*reader), std::vector<std::string>{});
    }
  }
}

// Changes that depend on a missing or damaged log are said to wait, naming it; the others apply.
TEST_F(DocPersist, ChangesWaitingForAMissingLogAreReported) {
  fs::path first_log;
  {
    auto one = open();
    ASSERT_TRUE(one->doc().put(ROOT, "x", std::int64_t{1}));
    ASSERT_TRUE(one->sync());
    first_log = one->log_path();
  }
  {
    auto two = open("two");
    ASSERT_TRUE(two->doc().put(ROOT, "y", std::int64_t{2}));  // depends on x's change
    ASSERT_TRUE(two->sync());
  }
  {
    Document independent(*ActorId::from_hex(std::string(32, 'd')));
    ASSERT_TRUE(independent.put(ROOT, "z", std::int64_t{3}));
    write_file(dir_ / "independent.log", log_of(independent));
  }
  const std::string whole = read_file(first_log);
  const std::string actor = first_log.stem().string();
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string named;
  };
  const Case cases[] = {
      {"missing", [&] { fs::remove(first_log); }, "device " + actor},
      {"cut inside its only record", [&] { write_file(first_log, whole.substr(0, whole.size() - 2)); },
       first_log.filename().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    fs::remove_all(root_ / "state-three");
    auto three = open("three");
    EXPECT_EQ(three->doc().get(ROOT, "z"), Value(std::int64_t{3}));
    EXPECT_FALSE(three->doc().get(ROOT, "y"));
    const std::string waiting =
        "1 change is waiting for changes from a device whose log is missing or damaged: " + c.named;
    EXPECT_NE(std::find(problem_texts(*three).begin(), problem_texts(*three).end(), waiting), problem_texts(*three).end())
        << ::testing::PrintToString(problem_texts(*three));
    // The log comes back whole: the waiting change applies and the report goes.
    write_file(first_log, whole);
    ASSERT_TRUE(three->rescan());
    EXPECT_EQ(three->doc().get(ROOT, "y"), Value(std::int64_t{2}));
    EXPECT_EQ(problem_texts(*three), std::vector<std::string>{});
  }
}

TEST_F(DocPersist, NewFolderAndLogsArePrivateAnExistingFolderKeepsItsMode) {
  {
    auto store = open();
    ASSERT_TRUE(store->doc().put(ROOT, "x", true));
    ASSERT_TRUE(store->sync());
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(store->log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
  auto store = open("two");
  ASSERT_TRUE(store->doc().put(ROOT, "y", true));
  ASSERT_TRUE(store->sync());
  EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
}
