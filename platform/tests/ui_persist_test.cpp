// The launcher's persistence opener: a workspace directory adapted to the frame loop, and the
// loop keeping the store's promises: a change durable within the store's delay even while frames
// keep coming and before the window idles, an unwatched folder looked at periodically, and each
// of the store's problems told once rather than on every frame.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "vesk_ui/access.h"
#include "vesk_ui/launch.h"
#include "vesk_ui/persist.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk_ui::persist::WorkspaceDocumentHost;

// A directory of its own per case; device state (actors, snapshots) goes there too, never
// under the user's home.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() /
             ("vesk-persist-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path / "state");
    ::setenv("VESK_STATE_DIR", (path / "state").c_str(), 1);
  }
  ~TempDir() { fs::remove_all(path); }
};

WorkspaceDocumentHost* host_of(const std::shared_ptr<vesk_ui::SharedDocumentHost>& host) {
  return dynamic_cast<WorkspaceDocumentHost*>(host.get());
}

TEST(WorkspaceDocumentHost, FramesPersistAndOtherProcessesWake) {
  TempDir tmp("wake");
  fs::path dir = tmp.path / "workspace";
  {
    auto a = vesk_ui::persist::open_dir(dir);
    auto b = vesk_ui::persist::open_dir(dir);
    ASSERT_TRUE(a && b);
    auto* host_a = host_of(*a);
    auto* host_b = host_of(*b);
    ASSERT_TRUE(host_a && host_b);
    ASSERT_TRUE(host_a->doc().put(vesk_doc::ROOT, "greeting", std::string("hello")));
    host_a->frame_done();

    if (host_b->wake_fd() >= 0) {
      pollfd p{host_b->wake_fd(), POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 5000), 1);
    }
    EXPECT_TRUE(host_b->poll_changes());
    auto value = host_b->doc().get(vesk_doc::ROOT, "greeting");
    ASSERT_TRUE(value);
    EXPECT_EQ(std::get<std::string>(*value), "hello");
    host_b->flush();
  }
  auto again = vesk_ui::persist::open_dir(dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<std::string>(*host_of(*again)->doc().get(vesk_doc::ROOT, "greeting")), "hello");

  auto bad = vesk_ui::persist::open_dir("/proc/version/nope");
  EXPECT_FALSE(bad);
}

// A log that cannot be created (its name is taken by a folder) fails on every frame; standard
// error hears of it once, and once more only after it was resolved and came back.
TEST(WorkspaceDocumentHost, TellsEachProblemOnceNotOnEveryFrame) {
  TempDir tmp("once");
  fs::path dir = tmp.path / "workspace";
  auto opened = vesk_ui::persist::open_dir(dir);
  ASSERT_TRUE(opened);
  auto* host = host_of(*opened);
  fs::path blocker = dir / (host->doc().actor().hex() + ".log");
  fs::create_directories(blocker);

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(host->doc().put(vesk_doc::ROOT, "n", std::int64_t{i}));
    host->frame_done();
  }
  host->flush();
  std::string told = ::testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = told.find(text); at != std::string::npos; at = told.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Workspace changes are not being saved: "), 1u) << told;
  ASSERT_FALSE(host->store().problems().empty());

  fs::remove(blocker);
  ::testing::internal::CaptureStderr();
  host->flush();
  EXPECT_TRUE(host->store().problems().empty());
  EXPECT_EQ(std::get<std::int64_t>(*host->doc().get(vesk_doc::ROOT, "n")), 19);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- the frame loop ------------------------------------------------------------------------

struct Sample {
  Clock::time_point at;
  std::optional<Clock::time_point> sync_due;
};

// Writes a change on every frame (typing, a query's progress) for `busy`, then wants one more
// frame `quiet_for` after the last, which only looks.
struct TypingRoot : vesk_ui::Widget {
  std::vector<Sample>* samples;
  std::chrono::milliseconds busy, quiet_for;
  std::optional<Clock::time_point> started, last_busy;
  bool looked = false;
  TypingRoot(std::vector<Sample>* s, std::chrono::milliseconds b, std::chrono::milliseconds q)
      : samples(s), busy(b), quiet_for(q) {}

  bool busy_at(Clock::time_point now) const { return !started || now < *started + busy; }
  void update(vesk_ui::App& app) override {
    auto* host = app.document_as<WorkspaceDocumentHost>();
    Clock::time_point now = Clock::now();
    samples->push_back({now, host->store().sync_due()});
    if (!started) started = now;
    if (busy_at(now)) {
      (void)host->doc().put(vesk_doc::ROOT, "n", static_cast<std::int64_t>(samples->size()));
      last_busy = now;
    } else if (now >= *last_busy + quiet_for) {
      looked = true;
    }
  }
  bool needs_frame(vesk_ui::Instant now) const override {
    return busy_at(now) || (!looked && last_busy && now >= *last_busy + quiet_for);
  }
  std::optional<vesk_ui::Instant> wake_at(vesk_ui::Instant now) const override {
    if (looked || !last_busy || busy_at(now)) return std::nullopt;
    return *last_busy + quiet_for;
  }
  std::optional<vesk_ui::AccessNode> accessibility() const override {
    return vesk_ui::AccessNode(vesk_ui::Role::Window, "typing");
  }
};

int run_loop(const fs::path& dir, vesk_ui::launch::LaunchDescriptor d, const std::string& script) {
  std::ofstream(dir / "script.txt") << script;
  ::setenv("VESK_HEADLESS", "1", 1);
  ::setenv("VESK_SCRIPT", (dir / "script.txt").c_str(), 1);
  ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  d.application_id = "vesk.test";
  int code = vesk_ui::launch::run(std::move(d), {});
  ::unsetenv("VESK_SCRIPT");
  return code;
}

vesk_ui::launch::DocumentOpener opener(const fs::path& dir, vesk_doc::OpenOptions options = {}) {
  return [dir, options](std::string_view) { return vesk_ui::persist::open_dir(dir, options); };
}

// While frames keep running, a change waits for its sync no longer than the store's delay (and
// a frame); once frames stop, it is synced before the loop sleeps.
TEST(FrameLoop, SyncsWithinTheDelayWhileFramesRunAndBeforeIdle) {
  TempDir tmp("sync");
  std::vector<Sample> samples;
  vesk_ui::launch::LaunchDescriptor d;
  d.open_document = opener(tmp.path / "workspace");
  d.root_factory = [&](vesk_ui::App&, const vesk_ui::launch::LaunchArgs&) {
    return std::make_unique<TypingRoot>(&samples, std::chrono::milliseconds(2600), std::chrono::milliseconds(400));
  };
  ASSERT_EQ(run_loop(tmp.path, std::move(d), "idle 20000\nsleep 800\n"), 0);
  ASSERT_GE(samples.size(), 10u);

  const auto slack = std::chrono::milliseconds(250);  // a frame, generously, for slow builds
  std::set<Clock::time_point> deadlines;
  std::size_t overdue = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const auto& s = samples[i];
    if (!s.sync_due) continue;
    deadlines.insert(*s.sync_due);
    if (s.at > *s.sync_due + slack) ++overdue;
  }
  EXPECT_EQ(overdue, 0u) << "frames that found a change waiting past its sync deadline, of " << samples.size();
  // More than two seconds of typing made the change durable at least twice while it went on.
  EXPECT_GE(deadlines.size(), 3u);
  // The frame after the loop went idle finds nothing waiting to be synced.
  EXPECT_FALSE(samples.back().sync_due.has_value());
}

// Without the idle sync, a sleeping loop still wakes when the sync falls due.
TEST(FrameLoop, WakesToSyncWhileNoFrameRuns) {
  TempDir tmp("wake-sync");
  std::vector<Sample> samples;
  vesk_ui::launch::LaunchDescriptor d;
  d.open_document = opener(tmp.path / "workspace");
  d.options.flush_document_on_idle = false;
  d.root_factory = [&](vesk_ui::App&, const vesk_ui::launch::LaunchArgs&) {
    return std::make_unique<TypingRoot>(&samples, std::chrono::milliseconds(100), std::chrono::milliseconds(1600));
  };
  ASSERT_EQ(run_loop(tmp.path, std::move(d), "idle 20000\nsleep 2000\n"), 0);
  ASSERT_GE(samples.size(), 2u);
  EXPECT_TRUE(samples[samples.size() - 2].sync_due.has_value());  // still waiting at the last busy frame
  EXPECT_FALSE(samples.back().sync_due.has_value()) << "not synced within 1.6 s of the last change";
}

// A root that shows the document's "greeting" as it stands at each frame.
struct ReadingRoot : vesk_ui::Widget {
  std::vector<std::pair<Clock::time_point, std::string>>* seen;
  explicit ReadingRoot(std::vector<std::pair<Clock::time_point, std::string>>* s) : seen(s) {}
  void update(vesk_ui::App& app) override {
    auto* host = app.document_as<WorkspaceDocumentHost>();
    auto value = host->doc().get(vesk_doc::ROOT, "greeting");
    const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
    seen->push_back({Clock::now(), text ? *text : std::string()});
  }
  std::optional<vesk_ui::AccessNode> accessibility() const override {
    return vesk_ui::AccessNode(vesk_ui::Role::Window, "reading");
  }
};

// A folder whose changes raise no event (here: watching turned off) is looked at every two
// seconds while the window sleeps, and a change found there is shown.
TEST(FrameLoop, RescansAnUnwatchedFolderPeriodically) {
  TempDir tmp("rescan");
  fs::path dir = tmp.path / "workspace";
  vesk_doc::OpenOptions unwatched;
  unwatched.watch = false;
  std::vector<std::pair<Clock::time_point, std::string>> seen;
  std::atomic<bool> started{false};
  std::optional<Clock::time_point> written;
  std::thread other([&] {
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Another process's store, on its own actor.
    vesk_doc::OpenOptions options;
    options.device_state = false;
    options.watch = false;
    auto store = vesk_doc::persist::open(dir, options);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->doc().put(vesk_doc::ROOT, "greeting", std::string("hello")));
    ASSERT_TRUE((*store)->sync());
    written = Clock::now();
  });
  vesk_ui::launch::LaunchDescriptor d;
  d.open_document = opener(dir, unwatched);
  d.setup = [&](vesk_ui::App& app) {
    auto* host = app.document_as<WorkspaceDocumentHost>();
    EXPECT_FALSE(host->store().watching());
    started = true;
  };
  d.root_factory = [&](vesk_ui::App&, const vesk_ui::launch::LaunchArgs&) {
    return std::make_unique<ReadingRoot>(&seen);
  };
  int code = run_loop(tmp.path, std::move(d), "idle 20000\nsleep 3500\n");
  other.join();
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(written);
  auto shown = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.second == "hello"; });
  ASSERT_NE(shown, seen.end());
  EXPECT_LE(shown->first - *written, std::chrono::milliseconds(2500));
  // No frames but the first and the one that showed the change: the look itself paints nothing.
  EXPECT_LE(seen.size(), 3u);
}

}  // namespace
