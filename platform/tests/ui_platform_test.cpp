// The platform's non-painting pieces: key chords, script lines, layout, accessibility JSON, local
// state, the file picker, the document watcher and the frame loop's idleness.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "vesk_ui/access.h"
#include "vesk_ui/document_host.h"
#include "vesk_ui/document_watcher.h"
#include "vesk_ui/event.h"
#include "vesk_ui/launch.h"
#include "vesk_ui/layout.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/portal.h"
#include "vesk_ui/script.h"
#include "vesk_ui/wake.h"

using namespace vesk_ui;
namespace fs = std::filesystem;

namespace {

// Starts each case from an empty folder: anything left under the same name by an earlier run with
// this process id is wiped first. Callers remove the folder themselves when they are done.
fs::path temp_dir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("vesk-ui-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Each case parses the chord and checks its key, modifiers and character. It then prints the event
// back with key_chord_text and parses that text again, so parsing and printing must agree on the
// key.
TEST(KeyChord, ParsesModifiersAndKeys) {
  struct Case {
    const char* chord;
    Key key;
    Modifiers mods;
    const char* character;
  };
  // The cases show several rules. Modifiers may come in any order, so "super+alt" sets alt and
  // super. An upper-case letter folds to lower case, so "ctrl+N" gives "n". In "ctrl++" the plus
  // after the separator is the character itself.
  for (const Case& c : {Case{"ctrl+enter", Key::Enter, {.ctrl = true}, ""},
                        Case{"escape", Key::Escape, {}, ""},
                        Case{"shift+tab", Key::Tab, {.shift = true}, ""},
                        Case{"ctrl+shift+n", Key::Character, {.ctrl = true, .shift = true}, "n"},
                        Case{"ctrl+N", Key::Character, {.ctrl = true}, "n"},
                        Case{"super+alt+home", Key::Home, {.alt = true, .super = true}, ""},
                        Case{"down", Key::Down, {}, ""},
                        Case{"space", Key::Space, {}, ""},
                        Case{"ctrl++", Key::Character, {.ctrl = true}, "+"}}) {
    SCOPED_TRACE(c.chord);
    auto e = parse_key_chord(c.chord);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->key, c.key);
    EXPECT_EQ(e->modifiers, c.mods);
    EXPECT_EQ(e->character, c.character);
    EXPECT_EQ(parse_key_chord(key_chord_text(*e))->key, c.key);
  }
  // Rejected inputs include an empty chord, an unknown modifier, an unknown key name and a bare
  // two-letter word.
  for (const char* bad : {"", "hyper+a", "ctrl+nope", "ab"}) EXPECT_FALSE(parse_key_chord(bad)) << bad;
}

TEST(ScriptLine, ParsesEveryCommand) {
  using script::Op;
  // parse_line returns an expected that holds an optional command. An error means the line is bad,
  // and an empty optional means the line is skipped. The helper fails the test in either case and
  // returns a default Command, so the checks that follow still run.
  auto parse = [](const char* line) {
    auto r = script::parse_line(line);
    EXPECT_TRUE(r) << line << ": " << (r ? "" : r.error());
    EXPECT_TRUE(r && *r) << line;
    return r && *r ? **r : script::Command{};
  };
  EXPECT_EQ(parse("size 640 480").op, Op::Size);
  EXPECT_EQ(parse("press 10 20 secondary").button, PointerButton::Secondary);
  EXPECT_EQ(parse("press 10 20").button, PointerButton::Primary);
  auto wheel = parse("wheel 1 2 0 -3.5 pixels");
  EXPECT_EQ(wheel.unit, WheelUnit::Pixels);
  EXPECT_DOUBLE_EQ(wheel.dy, -3.5);
  EXPECT_EQ(parse("text a\\nb\\tc\\\\d").text, "a\nb\tc\\d");
  auto action = parse("action db.editor.sql set-value SELECT 1;\\n");
  EXPECT_EQ(action.text, "db.editor.sql");
  EXPECT_EQ(action.action.kind, SemanticActionKind::SetValue);
  EXPECT_EQ(action.action.value, "SELECT 1;\n");
  // Ids may carry a NUL between a schema and a table name.
  EXPECT_EQ(parse("action db.table:main\\0tracks click").text, std::string("db.table:main\0tracks", 20));
  EXPECT_EQ(parse("action a\\\\b\\tc click").text, "a\\b\tc");
  // Without an argument, idle and wait-idle both default to a count of 10000.
  EXPECT_EQ(parse("idle").count, 10000);
  EXPECT_EQ(parse("idle 250").count, 250);
  EXPECT_EQ(parse("pick-fail portal is down").text, "portal is down");
  EXPECT_EQ(parse("key ctrl+shift+n").key.modifiers.shift, true);
  EXPECT_EQ(parse("quit").op, Op::Quit);
  // Mode 2 maps to InvocationMode::Immediate. The trailing space after the JSON is not kept,
  // because the payload compares equal without it.
  auto typed = parse(R"(typed 2 db_client.operation {"RunQuery":{"connection_id":"c","sql":"SELECT 1, 2"}} )");
  EXPECT_EQ(typed.op, Op::Typed);
  EXPECT_EQ(typed.mode, InvocationMode::Immediate);
  EXPECT_EQ(typed.text, "db_client.operation");
  EXPECT_EQ(typed.payload, R"({"RunQuery":{"connection_id":"c","sql":"SELECT 1, 2"}})");
  EXPECT_FALSE(parse("poll").cancel);
  EXPECT_TRUE(parse("poll cancel").cancel);
  EXPECT_EQ(parse("wait-idle").count, 10000);
  EXPECT_EQ(parse("wait-idle 500").count, 500);
  // wait-file takes a count and then the rest of the line as the path, so the space inside the
  // path is kept.
  auto wait_file = parse("wait-file 3000 /tmp/a b/go");
  EXPECT_EQ(wait_file.op, Op::WaitFile);
  EXPECT_EQ(wait_file.count, 3000);
  EXPECT_EQ(wait_file.text, "/tmp/a b/go");
  // Blank lines, and lines starting with '#' even after indentation, parse without error to no
  // command.
  for (const char* skip : {"", "   ", "# comment", "  # indented"}) {
    auto r = script::parse_line(skip);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

// Every bad line must fail and carry a non-empty reason. The lines cover several faults: wrong
// argument counts, zero sizes, an unknown button, unit or escape (\q), a negative idle, and extra
// words after quit or "poll cancel". A typed mode of 3 is also rejected.
TEST(ScriptLine, RejectsBadInputWithAReason) {
  for (const char* bad : {"jump 1 2", "size 10", "size 0 10", "size a b", "move 1", "press 1 2 thumb",
                          "wheel 1 2 3 4 inches", "key", "key ctrl+", "text", "text bad\\q", "action x",
                          "action x poke", "idle -1", "frames x", "sleep", "scale 0", "quit now", "screenshot",
                          "typed 3 k {}", "typed 0 k", "poll now", "poll cancel twice", "wait-idle soon",
                          "wait-file 100", "wait-file soon /tmp/go"}) {
    auto r = script::parse_line(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// The measured widget always reports width 70. Its height is the given height when there is one,
// and 12 otherwise.
TEST(Layout, FixedMeasuredAndFillingChildrenShareTheParent) {
  struct Measured : Widget {
    Size measure(std::optional<double>, std::optional<double> h, Size) override { return {70, h.value_or(12)}; }
  } m;
  LayoutTree t;
  NodeId a = t.add({Dimension::fixed(100), Dimension::fill()});
  NodeId b = t.add({Dimension::measured(), Dimension::fill()}, {}, &m);
  NodeId c = t.add({});
  NodeId d = t.add({Dimension::fixed(30), Dimension::fixed(20)});
  // The row's argument 10 is the gap between children and 5 is the padding on each side. The
  // assertions show this: a starts at x 5, and b starts at 5 + 100 + 10 = 115.
  NodeId row = t.add({Dimension::fill(), Dimension::fill(), Axis::Row, 10, 5}, {a, b, c, d});
  t.compute(row, {500, 100});
  // A filling height is the parent's 100 minus 5 of padding at top and bottom, which gives 90.
  EXPECT_EQ(t.size(a), (Size{100, 90}));
  EXPECT_EQ(t.location(a), (Point{5, 5}));
  EXPECT_EQ(t.size(b), (Size{70, 90}));
  EXPECT_EQ(t.location(b), (Point{115, 5}));
  // c has default dimensions and takes the leftover width. That is the inner 490 minus 100, 70 and
  // 30, minus three 10-wide gaps, which leaves 260.
  EXPECT_EQ(t.size(c).width, 490 - 100 - 70 - 30 - 30);
  EXPECT_EQ(t.size(d), (Size{30, 20}));
  // d keeps its fixed 20 height rather than filling. It sits against the right padding, so it
  // starts at x 465.
  EXPECT_EQ(t.location(d).x, 495 - 30);
  // Too little room: fillers shrink to zero, never below.
  t.compute(row, {100, 40});
  // With an inner width of 90, the fixed and measured children plus the gaps already need 230, so
  // the filler gets exactly zero.
  EXPECT_EQ(t.size(c).width, 0);
}

TEST(Access, JsonCarriesEveryFieldAndBindingsListIds) {
  AccessNode root = AccessNode(Role::Window, "Database Client", {}, {0, 0, 1280, 800})
                        .with_description("desc")
                        .with_children({AccessNode(Role::Button, "Run query", "db.query.run", {1, 2, 3, 4})
                                            .with_state(State::Disabled),
                                        AccessNode(Role::MultilineTextField, "SQL", "db.editor.sql")
                                            .with_value("SELECT 1")
                                            .with_children({AccessNode(Role::Label, "inner", std::string("db.table:s\0t", 12))})});
  // Fields that are absent are written as JSON null rather than left out: the root has no value
  // and no id. States are written in lower case.
  nlohmann::json j = access_to_json(root);
  EXPECT_EQ(j["role"], "window");
  EXPECT_EQ(j["description"], "desc");
  EXPECT_TRUE(j["value"].is_null());
  EXPECT_TRUE(j["id"].is_null());
  EXPECT_EQ(j["bounds"], nlohmann::json({0, 0, 1280, 800}));
  EXPECT_EQ(j["children"][0]["states"], nlohmann::json({"disabled"}));
  EXPECT_EQ(j["children"][1]["value"], "SELECT 1");
  // The id with an embedded NUL keeps all 12 bytes after the round trip.
  EXPECT_EQ(j["children"][1]["children"][0]["id"].get<std::string>().size(), 12u);
  EXPECT_NE(j.dump().find(R"("db.table:s\u0000t")"), std::string::npos);  // the NUL written as JSON
  // semantic_action_bindings lists the three nodes that carry ids, in tree order. The text field's
  // last action is SetValue. find looks nodes up by id and returns nullptr for an unknown id.
  auto bindings = widget::semantic_action_bindings(root);
  ASSERT_EQ(bindings.size(), 3u);
  EXPECT_EQ(bindings[0].id, "db.query.run");
  EXPECT_EQ(bindings[1].actions.back(), SemanticActionKind::SetValue);
  EXPECT_EQ(root.find("db.editor.sql")->label, "SQL");
  EXPECT_EQ(root.find("nope"), nullptr);
}

TEST(LocalState, PersistsValuesButNeverSecrets) {
  fs::path dir = temp_dir("state");
  fs::path file = dir / "app" / "local-state.json";
  {
    // mark_secret is called after set. The value stays readable in memory, but flush leaves it out
    // of the file, so a fresh LocalState read from disk does not have it.
    LocalState s(file);
    s.set("db_connection_host", "db.example");
    s.set("db_connection_password", "hunter2");
    s.mark_secret("db_connection_password");
    EXPECT_EQ(s.get("db_connection_password"), "hunter2");  // still readable in memory
    ASSERT_TRUE(s.flush());
  }
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  LocalState again(file);
  EXPECT_EQ(again.get("db_connection_host"), "db.example");
  EXPECT_FALSE(again.get("db_connection_password"));
  // get_or returns the fallback only because the key is absent.
  EXPECT_EQ(again.get_or("missing", "x"), "x");
  fs::remove_all(dir);
}

TEST(LocalState, CorruptFileIsSetAsideNotLost) {
  // Unreadable JSON is reported through load_error and the state starts empty. The bad file is
  // kept beside the original with a ".corrupt" suffix. A later flush writes a fresh file at the
  // original path, which then loads normally.
  fs::path dir = temp_dir("corrupt");
  fs::path file = dir / "local-state.json";
  std::ofstream(file) << "{\"a\": 1, broken";
  LocalState s(file);
  EXPECT_TRUE(s.load_error());
  EXPECT_FALSE(s.get("a"));
  EXPECT_TRUE(fs::exists(dir / "local-state.json.corrupt"));
  s.set("b", "2");
  ASSERT_TRUE(s.flush());
  EXPECT_EQ(LocalState(file).get("b"), "2");
  fs::remove_all(dir);
}

// Reads every thread's name from its comm entry under /proc/self/task. The kernel cuts thread
// names to 15 bytes, which is why callers look for truncated names.
bool thread_named(const std::string& name) {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n == name) return true;
  }
  return false;
}

// Calls f up to 500 times, 10 ms apart, so it waits about five seconds. It returns the first
// truthy result, or a value-initialized result of f's type if none comes.
template <class F>
auto wait_for(F f) {
  for (int i = 0; i < 500; ++i) {
    if (auto v = f()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return decltype(f()){};
}

TEST(Portal, ScriptedAnswersArriveInOrderOnANamedThread) {
  // Between begin and end, answers queued with answer_next go to the requests in the order they
  // are sent. A request sent before any answer waits on its named thread.
  portal::scripted::begin();
  auto first = portal::PickRequest::save("Export query results", "Export CSV", "query-results.csv")
                   .filter(portal::FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
                   .thread_name("db-client-export-csv")
                   .send();
  // No answer yet: the dialog waits on its thread, named within the system's 15-byte limit.
  EXPECT_TRUE(wait_for([] { return thread_named("db-client-expor"); }));
  EXPECT_FALSE(first.try_take());
  portal::scripted::answer_next(portal::PickedPath{"/tmp/out.csv"});
  auto a = wait_for([&] { return first.try_take(); });
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<portal::PickedPath>(*a).path, "/tmp/out.csv");
  // try_take hands an answer out once; after that it is empty again.
  EXPECT_FALSE(first.try_take());  // taken once

  // Both answers are queued before either request exists. The second request gets the failure and
  // the third gets the dismissal, which shows the queue order.
  portal::scripted::answer_next(portal::PickFailed{"no portal"});
  portal::scripted::answer_next(portal::Dismissed{});
  auto second = portal::PickRequest::save("t", "c", "n").send();
  auto b = wait_for([&] { return second.try_take(); });
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<portal::PickFailed>(*b).message, "no portal");
  auto third = portal::PickRequest::save("t", "c", "n").send();
  auto c = wait_for([&] { return third.try_take(); });
  ASSERT_TRUE(c);
  EXPECT_TRUE(std::holds_alternative<portal::Dismissed>(*c));

  // A dialog still waiting when the script ends reports that its side has gone.
  auto fourth = portal::PickRequest::save("t", "c", "n").send();
  // The short sleep lets the fourth request start waiting before end tears the script down.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  portal::scripted::end();
  auto d = wait_for([&] { return fourth.try_take(); });
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::holds_alternative<portal::PickGone>(*d));
}

TEST(Portal, WithoutAChooserTheFailureSaysSo) {
  // PATH and the bus address are pointed at paths that do not exist, so no chooser can be reached.
  // Both are restored before any assertion can return early from the test. If the bus address was
  // absent before, it is unset rather than set to empty.
  const char* old_path = std::getenv("PATH");
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old_path ? old_path : "", saved_bus = old_bus ? old_bus : "";
  ::setenv("PATH", "/nonexistent", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto h = portal::PickRequest::save("t", "c", "n").send();
  auto a = wait_for([&] { return h.try_take(); });
  ::setenv("PATH", saved.c_str(), 1);
  if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<portal::PickFailed>(*a).message, "no file chooser is available: install xdg-desktop-portal or zenity");
}

// A root that records when it painted and wants frames only for a short animation.
struct CountingRoot : Widget {
  std::vector<Instant>* frames;
  // Until the first draw this lies an hour ahead, so the root keeps asking for frames until the
  // first frame shortens the animation to 200 ms.
  Instant animate_until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  explicit CountingRoot(std::vector<Instant>* f) : frames(f) {}
  void draw(DrawContext& ctx) override {
    // The animation starts with the first frame, so a slow start-up does not eat it.
    if (frames->empty()) animate_until = ctx.now + std::chrono::milliseconds(200);
    frames->push_back(ctx.now);
  }
  bool needs_frame(Instant now) const override { return now < animate_until; }
  std::optional<AccessNode> accessibility() const override { return AccessNode(Role::Window, "count"); }
};

// A non-blocking pipe stands in for the document's change signal. A byte written to pipe_fds[1]
// means "changed on disk". poll_changes drains up to 64 bytes and reports whether any arrived. The
// polls and flushes counters record how often the watcher called each method.
struct FakeDocument : SharedDocumentHost {
  int pipe_fds[2];
  int polls = 0;
  int flushes = 0;
  FakeDocument() { EXPECT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0); }
  ~FakeDocument() override {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  int wake_fd() const override { return pipe_fds[0]; }
  bool poll_changes() override {
    char buf[64];
    ++polls;
    return ::read(pipe_fds[0], buf, sizeof buf) > 0;
  }
  void flush() override { ++flushes; }
};

TEST(DocumentWatcher, ChangesWaitUntilReadAndIdleFlushesOnlyWhenAsked) {
  FakeDocument doc;
  {
    // The second argument is whether an idle loop should flush. Here it is true, so went_idle
    // causes exactly one flush.
    DocumentWatcher watcher(&doc, true);
    EXPECT_TRUE(watcher.changes_pending());  // the first frame reads what is already on disk
    watcher.read_changes();
    EXPECT_FALSE(watcher.changes_pending());
    [[maybe_unused]] ssize_t n = ::write(doc.pipe_fds[1], "x", 1);
    // pending turns true asynchronously after the write, so the test waits up to five seconds
    // instead of checking once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!watcher.changes_pending() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(watcher.changes_pending());
    watcher.read_changes();
    // The two polls are the initial read and the read after the write.
    EXPECT_EQ(doc.polls, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(watcher.changes_pending());  // read: nothing new
    watcher.went_idle();
    EXPECT_EQ(doc.flushes, 1);
  }
  // With flushing off, went_idle leaves the flush count at 1. A null host makes every call a no-op
  // that never reports pending changes.
  DocumentWatcher quiet(&doc, false);
  quiet.went_idle();
  EXPECT_EQ(doc.flushes, 1);
  DocumentWatcher none(nullptr, true);  // an application without a shared document
  none.read_changes();
  none.went_idle();
  EXPECT_FALSE(none.changes_pending());
}

struct ScriptRun {
  fs::path dir = temp_dir("loop");
  // Runs the launcher headless from a script file, with state kept in the temp folder. VESK_SCRIPT
  // is unset afterwards, but VESK_HEADLESS stays set for later runs.
  int run(launch::LaunchDescriptor d, const std::string& script) {
    std::ofstream(dir / "script.txt") << script;
    ::setenv("VESK_HEADLESS", "1", 1);
    ::setenv("VESK_SCRIPT", (dir / "script.txt").c_str(), 1);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    int code = launch::run(std::move(d), {});
    ::unsetenv("VESK_SCRIPT");
    return code;
  }
  ~ScriptRun() { fs::remove_all(dir); }
};

TEST(FrameLoop, IdleWindowRunsNoFramesButWakesForTheDocumentAndOtherThreads) {
  std::vector<Instant> frames;
  auto doc = std::make_shared<FakeDocument>();
  launch::LaunchDescriptor d;
  d.application_id = "vesk.test";
  // The explicit return type lets the shared_ptr to FakeDocument convert to the expected holding
  // the base-class pointer.
  d.open_document = [doc](std::string_view) -> std::expected<std::shared_ptr<SharedDocumentHost>, std::string> { return doc; };
  d.root_factory = [&](App&, const launch::LaunchArgs&) { return std::make_unique<CountingRoot>(&frames); };
  std::atomic<int> phase{0};
  // The poker starts its clock once setup sets phase. It writes a change 2.3 s in and wakes the
  // loop 2.6 s in, while the script's "sleep 3000" keeps the loop alive.
  std::thread poker([&] {
    while (phase.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    [[maybe_unused]] ssize_t n = ::write(doc->pipe_fds[1], "x", 1);  // a change on disk
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wake_frame_loop();  // another thread asking for a frame
  });
  d.setup = [&](App&) { phase = 1; };
  ScriptRun run;
  Instant start = std::chrono::steady_clock::now();
  int code = run.run(std::move(d), "idle 2000\nsleep 3000\n");
  poker.join();
  ASSERT_EQ(code, 0);
  // The animation produced paced frames, then nothing for two idle seconds, then exactly one
  // frame for the document change and one for the wake.
  auto since = [&](Instant t) { return std::chrono::duration<double>(t - start).count(); };
  // Frames are sorted by time since start. Before 0.5 s they count as animation; before 2.2 s they
  // would be frames during the idle stretch. Anything later must be exactly the two frames for the
  // change and the wake.
  int animation = 0, idle = 0, late = 0;
  std::string times;
  for (Instant f : frames) {
    double s = since(f);
    times += std::to_string(s) + " ";
    if (s < 0.5) ++animation;
    else if (s < 2.2) ++idle;
    else ++late;
  }
  EXPECT_GE(animation, 4) << times;
  EXPECT_LE(animation, 20);  // paced, not spinning
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(late, 2);
  // At least two polls are expected: one read before the first frame and one after the pipe write.
  EXPECT_GE(doc->polls, 2);  // before the first frame and after the change
}

// Held still for a second after its first frame, then animating for a fifth of a second.
struct WakingRoot : Widget {
  std::vector<Instant>* frames;
  std::optional<Instant> starts;
  explicit WakingRoot(std::vector<Instant>* f) : frames(f) {}
  void draw(DrawContext& ctx) override {
    // starts is set from the first drawn frame, so a slow start-up does not shorten the one-second
    // hold.
    if (!starts) starts = ctx.now + std::chrono::seconds(1);
    frames->push_back(ctx.now);
  }
  bool needs_frame(Instant now) const override {
    return starts && now >= *starts && now < *starts + std::chrono::milliseconds(200);
  }
  std::optional<Instant> wake_at(Instant now) const override {
    // While held, the root asks for no frames but names the instant it needs one. This lets the
    // loop sleep until then without counting as busy.
    if (starts && now < *starts) return starts;
    return std::nullopt;
  }
  std::optional<AccessNode> accessibility() const override { return AccessNode(Role::Window, "wake"); }
};

TEST(FrameLoop, SleepsUntilTheRootWantsFramesAgainAndIdleDoesNotWaitForIt) {
  std::vector<Instant> frames;
  launch::LaunchDescriptor d;
  d.application_id = "vesk.test";
  d.root_factory = [&](App&, const launch::LaunchArgs&) { return std::make_unique<WakingRoot>(&frames); };
  ScriptRun run;
  // idle 500 fails the script unless idle returns while the root is held (its fade is a second away).
  int code = run.run(std::move(d), "idle 500\nsleep 1600\n");
  ASSERT_EQ(code, 0);
  ASSERT_FALSE(frames.empty());
  // The first frame is skipped. A frame earlier than 990 ms after it counts as held, and the 10 ms
  // margin allows for timer slack.
  Instant first = frames.front();
  int held = 0, animation = 0;
  for (Instant f : frames) {
    if (f == first) continue;
    if (f < first + std::chrono::milliseconds(990)) ++held;
    else ++animation;
  }
  EXPECT_EQ(held, 0);          // nothing changes while held: no frames
  EXPECT_GE(animation, 3);     // woken for the fade, then paced frames
  EXPECT_LE(animation, 25);
}

TEST(FrameLoop, FailingCommandReportsItsLineAndExitCode) {
  std::vector<Instant> frames;
  auto make = [&] {
    launch::LaunchDescriptor d;
    d.application_id = "vesk.test";
    d.root_factory = [&](App&, const launch::LaunchArgs&) { return std::make_unique<CountingRoot>(&frames); };
    return d;
  };
  ScriptRun run;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.run(make(), "# header\nframes 1\n\naction nowhere click\nquit\n"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script:4: no control handled click on \"nowhere\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.run(make(), "frames 1\nbogus\n"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script:2: unknown command \"bogus\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.run(make(), "quit\nbogus\n"), 0);  // nothing after quit runs
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A screenshot that cannot be written also fails the run with 1.
  EXPECT_EQ(run.run(make(), "screenshot /nonexistent/dir/x.png\n"), 1);
}

// A root whose control starts an invocation through the platform, as a command palette does. It
// never asks for a frame of its own: the loop must still offer the invocation and poll it.
struct InvokingRoot : Widget {
  std::optional<InvocationId> id;
  int offered = 0;
  int polls = 0;
  std::optional<InvocationHost::Outcome> outcome;
  App* app = nullptr;

  bool perform_semantic_action(std::string_view target, const SemanticAction&, App& a) override {
    // Any other target is declined, which the loop reports as an unhandled action.
    if (target != "start") return false;
    app = &a;
    id = a.invocations().start("test.kind", "{}");
    return true;
  }
  TypedActionAnswer perform_typed_action(const TypedAction& action, App&) override {
    ++offered;
    EXPECT_EQ(action.id, *id);
    EXPECT_EQ(action.kind, "test.kind");
    return typed_answer::Started{};
  }
  InvocationPoll poll_invocation(const InvocationId& polled, bool, App&) override {
    EXPECT_EQ(polled, *id);
    // The first two polls give no news and the third completes with flag 1. This is why the
    // expected summary shows exactly three polls.
    if (++polls < 3) return poll_answer::NoNews{};
    return poll_answer::Completed{1};
  }
  std::optional<AccessNode> accessibility() const override {
    AccessNode node(Role::Window, "invoking");
    std::string kind = "none";
    // The outcome is read from the app's own invocation record, not from the root's fields. A
    // completed outcome with no flag would show as 9.
    if (const auto* inv = id && app ? app->invocations().find(*id) : nullptr; inv && inv->outcome)
      kind = inv->outcome->kind == InvocationHost::Outcome::Kind::Completed
                 ? "completed flag=" + std::to_string(inv->outcome->flag.value_or(9))
                 : "other";
    node.with_value("offered=" + std::to_string(offered) + " polls=" + std::to_string(polls) + " " + kind);
    return node;
  }
  // Because the root never asks for a frame, any offer or poll that happens shows that the loop
  // drives invocations by itself.
  bool needs_frame(Instant) const override { return false; }
};

TEST(FrameLoop, InvocationsWidgetsStartAreOfferedAndPolledUntilTheyEnd) {
  InvokingRoot* root = nullptr;
  launch::LaunchDescriptor d;
  d.application_id = "vesk.test";
  d.root_factory = [&](App&, const launch::LaunchArgs&) {
    auto r = std::make_unique<InvokingRoot>();
    root = r.get();
    return r;
  };
  ScriptRun run;
  // The script clicks "start", waits 1.5 s for the polls to finish, and then dumps the
  // accessibility tree, whose value summarizes the offers, polls and outcome.
  ASSERT_EQ(run.run(std::move(d), "action start click\nsleep 1500\naccess " + (run.dir / "a.json").string() + "\n"), 0);
  std::ifstream in(run.dir / "a.json");
  auto tree = nlohmann::json::parse(in);
  EXPECT_EQ(tree["value"], "offered=1 polls=3 completed flag=1");
}

TEST(Launch, ArgumentsAndWindowSize) {
  ::unsetenv("VESK_WINDOW_SIZE");
  // The second list gives the accepted flags. "--status" is accepted but not passed, so has
  // reports it false. A flag outside the list makes parse_args fail.
  auto a = launch::parse_args({"--empty", "file.db"}, {"--empty", "--status"});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->has("--empty"));
  EXPECT_FALSE(a->has("--status"));
  EXPECT_EQ(a->positional(), std::vector<std::string>{"file.db"});
  EXPECT_FALSE(a->initial_width());
  EXPECT_FALSE(launch::parse_args({"--bogus"}, {"--empty"}));
  ::setenv("VESK_WINDOW_SIZE", "819x600", 1);
  auto b = launch::parse_args({}, {});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->initial_width(), 819u);
  EXPECT_EQ(b->initial_size()->height, 600u);
  ::unsetenv("VESK_WINDOW_SIZE");
  // Rejected sizes include a missing dimension, a zero or negative value, a third dimension and a
  // width of 99999.
  for (const char* bad : {"800", "x600", "800x", "0x600", "800x600x2", "-5x4", "99999x10"})
    EXPECT_FALSE(launch::parse_window_size(bad)) << bad;
}

}  // namespace
