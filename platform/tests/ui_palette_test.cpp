// The command palette against a host of its own: searching as one types, the keyboard, running
// through the host (parameters, the question before a destructive action, unavailable actions
// with their reason, a running action with its cancel), a result's other actions, paging,
// accessibility ids, and painting at wide and narrow sizes.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "vesk_actions/registry.h"
#include "vesk_ui/app.h"
#include "vesk_ui/palette/command_palette.h"
#include "vesk_ui/palette/palette_overlay.h"
#include "widgets_test_util.h"

namespace vesk_ui {
namespace {

using vesk_actions::ActionAddress;
using vesk_actions::ActionArgs;
using vesk_actions::ActionEffects;
using vesk_actions::ActionSpec;
using vesk_actions::EncodedAction;
using vesk_actions::Resource;
using widgets_test::key;
using widgets_test::typed;

// Declared ahead because FakeProvider keeps a reference to the host and its out-of-line members
// need the full type.
struct FakeHost;

// A provider over a real search catalog and the host's resources.
class FakeProvider final : public SearchProvider {
 public:
  explicit FakeProvider(FakeHost& host) : host_(host) {}
  std::string name() const override { return "Test"; }
  SearchStats stats() const override;
  bool cursor_is_current(const SearchCursor& cursor) const override;
  // Everything goes through query_page; search turns a failed query into an empty list, dropping
  // its message, and search_all caps at 256 results.
  std::vector<SearchResult> search_all(std::string_view q) const override { return search(q, 256); }
  std::vector<SearchResult> search(std::string_view q, std::size_t limit) const override {
    auto page = query_page(q, std::nullopt, limit);
    return page ? page->results : std::vector<SearchResult>{};
  }
  std::expected<SearchPage, std::string> query_page(std::string_view q, const std::optional<SearchCursor>& cursor,
                                                    std::size_t size) const override;
  std::optional<Resource> resource_for(std::string_view address) const override;

 private:
  // A reference: each provider must not outlive the host that made it.
  FakeHost& host_;
};

struct FakeHost final : PaletteHost {
  // Dereferences the create result without checking it; a failing create would be undefined here.
  std::shared_ptr<SearchCatalog> catalog = *SearchCatalog::create("Test");
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, Resource, std::less<>> resources;
  std::vector<Resource> commands;
  // One entry per successful start; a run's id is its 1-based position in this list.
  std::vector<std::pair<EncodedAction, bool>> started;  // action, tracked
  std::map<std::uint64_t, PaletteRunStatus> runs;
  std::vector<std::uint64_t> cancelled;
  // Status given to each new run; tests set Running beforehand to keep the palette in its running
  // stage.
  PaletteRunStatus next{PaletteRunStatus::Phase::Completed, ""};
  // When set, start fails with this message and records nothing.
  std::optional<std::string> refuse;

  // Adds a resource with one search record targeting `target`.
  void add(Resource r, std::string search_text, std::string target, std::string subtitle = "") {
    SearchRecord rec;
    rec.resource_address = r.address;
    rec.search_text = std::move(search_text);
    // The result's action is the resource address paired with the target action name, so choosing
    // the result runs that action; the record only reaches the catalog when index is called.
    rec.result = {"Test", r.title, subtitle, ActionAddress{r.address, target}.encode()};
    records.push_back(rec);
    resources[r.address] = std::move(r);
  }
  // Replaces the catalog's whole record set with every record added so far; call it after the last
  // add.
  void index() { ASSERT_TRUE(catalog->replace(records).has_value()); }

  std::vector<std::shared_ptr<SearchProvider>> search_providers() override {
    return {std::make_shared<FakeProvider>(*this)};
  }
  std::vector<Resource> application_resources() override { return commands; }
  // Application commands are looked up before the indexed resources.
  std::optional<Resource> resolve_resource(std::string_view address) override {
    for (const auto& c : commands)
      if (c.address == address) return c;
    auto it = resources.find(address);
    if (it == resources.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::uint64_t, std::string> start(const EncodedAction& action, bool tracked) override {
    if (refuse) return std::unexpected(*refuse);
    started.emplace_back(action, tracked);
    // Ids start at 1 because the size is taken after the push; the running tests expect runs 1 and
    // 2.
    std::uint64_t id = started.size();
    runs[id] = next;
    return id;
  }
  PaletteRunStatus status(std::uint64_t run) override { return runs.at(run); }
  bool cancel(std::uint64_t run) override {
    cancelled.push_back(run);
    // Every request is recorded, but it reports success only for a run still in the Running phase.
    return runs.at(run).phase == PaletteRunStatus::Phase::Running;
  }

  std::vector<SearchRecord> records;
};

SearchStats FakeProvider::stats() const { return host_.catalog->stats(); }
bool FakeProvider::cursor_is_current(const SearchCursor& cursor) const { return host_.catalog->cursor_is_current(cursor); }
std::expected<SearchPage, std::string> FakeProvider::query_page(std::string_view q, const std::optional<SearchCursor>& cursor,
                                                                std::size_t size) const {
  return host_.catalog->query_page(q, cursor, size);
}
std::optional<Resource> FakeProvider::resource_for(std::string_view address) const {
  // Nothing is returned when the address does not decode, names no known resource, or names an
  // action the resource lacks.
  auto decoded = ActionAddress::decode(address);
  if (!decoded) return std::nullopt;
  auto r = host_.resolve_resource(decoded->resource);
  if (!r || !r->action(decoded->action)) return std::nullopt;
  return r;
}

EncodedAction op(std::string payload) { return {"test.operation", std::move(payload)}; }

// A small workspace: two tables, a connection with a rename, and two commands (one unavailable).
struct Fixture {
  LocalState state;
  // The palette gets state while the app gets its own fresh LocalState; members initialise in
  // declaration order, so state exists before the palette.
  App app{"test.palette", LocalState()};
  FakeHost host;
  CommandPalette palette{state};

  Fixture() {
    Resource tracks{"relation/c/music/tracks", "database.table", "tracks", {}};
    tracks.actions.emplace_back("browse", "Browse rows", op("browse tracks"));
    // Marked destructive, so choosing it leads to the Confirm stage first.
    tracks.actions.emplace_back("drop", "Drop table", op("drop tracks")).destructive();
    host.add(tracks, "music tracks Table", "browse", "music.tracks");
    Resource albums{"relation/c/music/albums", "database.table", "albums", {}};
    albums.actions.emplace_back("browse", "Browse rows", op("browse albums"));
    host.add(albums, "music albums Table", "browse", "music.albums");
    Resource local{"connection:1", "database.connection", "Local", {}};
    local.actions.emplace_back("connect", "Connect", op("connect"));
    ActionSpec rename("rename", "Rename");
    // One parameter pre-filled with "Local"; the execution builds the action from the "value"
    // text.
    rename.with_parameter("Connection name", "Local")
        .with_effects({false, false, false})
        .with_execution([](const ActionArgs& args) -> std::expected<EncodedAction, std::string> {
          std::string name(args.text("value").value_or(""));
          // This message becomes the palette's notice and keeps it on the Parameter stage.
          if (name.empty()) return std::unexpected(std::string("a connection needs a name"));
          return EncodedAction{"test.action", "rename to " + name};
        });
    local.actions.push_back(rename);
    host.add(local, "Local in-memory", "connect", "in-memory");
    host.index();

    Resource workspace{"workspace", "test.workspace", "Workspace", {}};
    ActionSpec run("query", "Run SQL");
    run.with_parameter("SQL query", "SELECT …")
        .destructive()
        .with_execution([](const ActionArgs& args) {
          return std::expected<EncodedAction, std::string>(op("run " + std::string(args.text("value").value_or(""))));
        })
        .unavailable_because("not_connected", "Open a saved connection before running SQL");
    workspace.actions.push_back(run);
    workspace.actions.emplace_back("refresh", "Refresh everything", op("refresh"))
        .with_effects(ActionEffects::reveal());
    host.commands.push_back(workspace);

    // The window size is set before open; open reads providers and commands from the host.
    palette.set_window({1280, 800});
    palette.open(host);
  }
  void send(const Event& e) { palette.handle_event(e, app); }
  void type(std::string text) { send(typed(std::move(text))); }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& e : palette.entries()) out.push_back(e.title);
    return out;
  }
};

TEST(CommandPalette, OpensWithEitherChordAndShowsCommandsFirst) {
  EXPECT_TRUE(CommandPalette::is_open_chord(key("ctrl+k")));
  EXPECT_TRUE(CommandPalette::is_open_chord(key("ctrl+shift+p")));
  EXPECT_FALSE(CommandPalette::is_open_chord(key("ctrl+p")));
  EXPECT_FALSE(CommandPalette::is_open_chord(key("ctrl+shift+k")));
  EXPECT_FALSE(CommandPalette::is_open_chord(key("k")));

  Fixture f;
  // With an empty query only the host's commands appear, in their listed order.
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"Run SQL", "Refresh everything"}));
  EXPECT_FALSE(f.palette.entries()[0].available);
  EXPECT_EQ(f.palette.entries()[0].subtitle, "Open a saved connection before running SQL");
  EXPECT_EQ(f.palette.entries()[0].kind, "Command");
  // Ctrl+K toggles the palette, closing it while it is open.
  f.send(key("ctrl+k"));  // the chord closes it again
  EXPECT_FALSE(f.palette.is_open());
}

TEST(CommandPalette, SearchesAsOneTypesAndRunsTheChosenResult) {
  Fixture f;
  f.type("tr");
  // "tr" matches the tracks record only; each typed event extends the query.
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"tracks"}));
  f.type("a");
  EXPECT_EQ(f.palette.query(), "tra");
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"tracks"}));
  EXPECT_EQ(f.palette.entries()[0].subtitle, "music.tracks");
  EXPECT_EQ(f.palette.entries()[0].kind, "Table");
  f.send(key("backspace"));
  f.send(key("backspace"));
  // Three backspaces empty "tra" before the new query.
  f.send(key("backspace"));
  f.type("music");
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"tracks", "albums"}));  // equal ranks: record order
  f.send(key("down"));
  // Down clamps at the last entry, so two presses leave index 1.
  f.send(key("down"));  // stays on the last
  EXPECT_EQ(f.palette.selected(), 1u);
  f.send(key("enter"));
  ASSERT_EQ(f.host.started.size(), 1u);
  // Enter runs the result's target action, browse, for the selected albums.
  EXPECT_EQ(f.host.started[0].first, op("browse albums"));
  EXPECT_TRUE(f.host.started[0].second);  // a command is followed until it ends
  EXPECT_FALSE(f.palette.is_open());      // it completed at once
}

TEST(CommandPalette, UnavailableActionsSayWhyAndRunNothing) {
  Fixture f;
  f.type("sql");
  ASSERT_EQ(f.titles(), (std::vector<std::string>{"Run SQL"}));
  f.send(key("enter"));
  // Enter on an unavailable command stays in Browse and shows its reason as the notice.
  EXPECT_TRUE(f.host.started.empty());
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Browse);
  EXPECT_EQ(f.palette.notice(), "Open a saved connection before running SQL");
  auto node = f.palette.accessibility();
  ASSERT_TRUE(node.has_value());
  // Result rows carry ids with their list index; the unavailable row is disabled and described by
  // its reason.
  const AccessNode* row = node->find("vesk.palette.result:0");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->states.has(State::Disabled));
  EXPECT_EQ(row->label, "Run SQL");
  EXPECT_EQ(row->description, "Open a saved connection before running SQL");
  EXPECT_NE(node->find("vesk.palette.notice"), nullptr);
}

TEST(CommandPalette, AsksForTheParameterWithItsSuggestionAndChecksIt) {
  Fixture f;
  f.type("local");
  // Tab opens the selected result's actions: connect and rename for Local.
  f.send(key("tab"));  // the result's actions
  ASSERT_EQ(f.palette.stage(), CommandPalette::Stage::Actions);
  ASSERT_EQ(f.palette.action_list().size(), 2u);
  f.send(key("down"));
  // Down moves to rename, which has a parameter, so Enter asks for it.
  f.send(key("enter"));
  ASSERT_EQ(f.palette.stage(), CommandPalette::Stage::Parameter);
  auto node = f.palette.accessibility();
  const AccessNode* field = node->find("vesk.palette.parameter");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->label, "Connection name");
  EXPECT_EQ(field->value, "Local");  // pre-filled, and selected: typing replaces it

  f.send(key("ctrl+a"));
  // Select all and backspace leave the field empty, which the execution refuses.
  f.send(key("backspace"));
  f.send(key("enter"));  // an empty name is refused by the action; the question stays
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Parameter);
  EXPECT_EQ(f.palette.notice(), "a connection needs a name");
  f.type("Reports");
  f.send(key("enter"));
  ASSERT_EQ(f.host.started.size(), 1u);
  EXPECT_EQ(f.host.started[0].first, (EncodedAction{"test.action", "rename to Reports"}));
  // Unlike browse, this run is started untracked, and the palette closes at once.
  EXPECT_FALSE(f.host.started[0].second);
  EXPECT_FALSE(f.palette.is_open());
}

TEST(CommandPalette, DestructiveActionsAskFirst) {
  Fixture f;
  f.type("tracks");
  // Right at the end of the query opens the actions like Tab.
  f.send(key("right"));  // at the end of the query: the actions
  ASSERT_EQ(f.palette.stage(), CommandPalette::Stage::Actions);
  f.send(key("down"));
  // Down selects drop; Enter asks instead of starting it.
  f.send(key("enter"));
  ASSERT_EQ(f.palette.stage(), CommandPalette::Stage::Confirm);
  EXPECT_TRUE(f.host.started.empty());
  EXPECT_NE(f.palette.accessibility()->find("vesk.palette.confirm"), nullptr);
  f.send(key("escape"));  // back to the actions, nothing run
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Actions);
  EXPECT_TRUE(f.host.started.empty());
  f.send(key("enter"));
  // The selection is still on drop after Escape: the first Enter asks again, the second confirms
  // and starts it.
  f.send(key("enter"));
  ASSERT_EQ(f.host.started.size(), 1u);
  EXPECT_EQ(f.host.started[0].first, op("drop tracks"));
}

TEST(CommandPalette, RightArrowInsideTheQueryMovesTheCaret) {
  Fixture f;
  f.type("tracks");
  f.send(key("left"));
  // Left then Right just move the caret back to the end, so the stage stays Browse.
  f.send(key("right"));
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Browse);
  // Only a Right pressed with the caret at the end opens the actions.
  f.send(key("right"));
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Actions);
  // Left from the actions returns to Browse and leaves the query untouched.
  f.send(key("left"));
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Browse);
  EXPECT_EQ(f.palette.query(), "tracks");
}

TEST(CommandPalette, FollowsARunningActionAndCancelsIt) {
  Fixture f;
  f.host.next = {PaletteRunStatus::Phase::Running, ""};
  f.type("albums");
  f.send(key("enter"));
  ASSERT_EQ(f.palette.stage(), CommandPalette::Stage::Running);
  // A running action needs further frames so its status keeps being polled.
  EXPECT_TRUE(f.palette.needs_frame({}));
  auto node = f.palette.accessibility();
  ASSERT_NE(node->find("vesk.palette.running"), nullptr);
  ASSERT_NE(node->find("vesk.palette.cancel"), nullptr);
  f.send(key("enter"));  // nothing else runs meanwhile
  EXPECT_EQ(f.host.started.size(), 1u);

  f.send(key("escape"));
  EXPECT_EQ(f.host.cancelled, (std::vector<std::uint64_t>{1}));
  // The cancel request only asks; the palette waits for the host's status to change.
  EXPECT_EQ(f.palette.notice(), "Cancelling…");
  f.host.runs[1] = {PaletteRunStatus::Phase::Cancelled, "Query cancelled"};
  // update_run reads the host's status; a cancelled run returns to Browse with the host's message
  // and the same query.
  f.palette.update_run();
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Browse);
  EXPECT_EQ(f.palette.notice(), "Query cancelled");
  EXPECT_EQ(f.palette.query(), "albums");

  // A failure comes back the same way, with its message.
  f.send(key("enter"));
  f.host.runs[2] = {PaletteRunStatus::Phase::Failed, "no such table: albums"};
  f.palette.update_run();
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Browse);
  EXPECT_EQ(f.palette.notice(), "no such table: albums");

  // And one the host refuses to start.
  f.host.refuse = "another database operation is already running";
  // A refused start never reaches Running: the palette stays in Browse with the refusal as its
  // notice.
  f.send(key("enter"));
  EXPECT_EQ(f.palette.stage(), CommandPalette::Stage::Browse);
  EXPECT_EQ(f.palette.notice(), "another database operation is already running");
}

TEST(CommandPalette, LoadsMoreResultsAtTheEndOfTheList) {
  Fixture f;
  // 120 more tables with zero-padded titles item000..item119, each browsable; open is called again
  // so the palette uses the re-indexed catalog.
  for (int i = 0; i < 120; ++i) {
    Resource r{fmt::format("relation/c/s/item{:03}", i), "database.table", fmt::format("item{:03}", i), {}};
    r.actions.emplace_back("browse", "Browse rows", op("browse"));
    f.host.add(r, r.title, "browse");
  }
  f.host.index();
  f.palette.open(f.host);
  f.type("item");
  // Only one page is loaded at first.
  EXPECT_EQ(f.palette.entries().size(), CommandPalette::kPageSize);
  // Moving down through a full page reaches the end of the loaded list, which fetches the next
  // page.
  for (std::size_t i = 0; i < CommandPalette::kPageSize; ++i) f.send(key("down"));
  EXPECT_EQ(f.palette.entries().size(), 2 * CommandPalette::kPageSize);
  f.send(key("end"));  // End moves the caret, not the list
  // Far more page-downs than needed: loading stops at all 120 results and the selection clamps at
  // the last.
  for (int i = 0; i < 200; ++i) f.send(key("pagedown"));
  EXPECT_EQ(f.palette.entries().size(), 120u);
  EXPECT_EQ(f.palette.selected(), 119u);
  EXPECT_EQ(f.palette.entries().back().title, "item119");
}

TEST(CommandPalette, SemanticActionsDriveItWithoutThePointer) {
  Fixture f;
  // Setting the query field's value acts like typing it.
  ASSERT_TRUE(f.palette.perform_semantic_action("vesk.palette.query", {SemanticActionKind::SetValue, "albums"}, f.app));
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"albums"}));
  auto node = f.palette.accessibility();
  EXPECT_EQ(node->id, "vesk.palette");
  EXPECT_TRUE(node->states.has(State::Modal));
  EXPECT_EQ(node->find("vesk.palette.query")->value, "albums");
  const AccessNode* row = node->find("vesk.palette.result:0");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->label, "albums");
  EXPECT_EQ(row->description, "music.albums");
  EXPECT_TRUE(row->states.has(State::Selected));
  // A click runs the row; it completes at once, so the palette closes and its ids no longer accept
  // actions.
  ASSERT_TRUE(f.palette.perform_semantic_action("vesk.palette.result:0", {SemanticActionKind::Click, ""}, f.app));
  ASSERT_EQ(f.host.started.size(), 1u);
  EXPECT_FALSE(f.palette.perform_semantic_action("vesk.palette.result:0", {}, f.app));  // closed now
}

TEST(CommandPalette, PaintsEveryStageAtWideAndNarrowSizes) {
  for (Size size : {Size{1280, 800}, Size{700, 800}, Size{420, 300}}) {
    widgets_test::Canvas canvas(static_cast<int>(size.width), static_cast<int>(size.height));
    Fixture f;
    // Running status keeps the last stage on screen for the final paint.
    f.host.next = {PaletteRunStatus::Phase::Running, ""};
    f.palette.set_window(size);
    // Draws the current stage onto the same canvas each time.
    auto paint = [&] {
      auto ctx = canvas.ctx();
      f.palette.draw(ctx);
    };
    paint();
    f.type("local");
    paint();
    f.send(key("tab"));
    paint();
    f.send(key("down"));
    f.send(key("enter"));
    paint();  // the parameter
    f.send(key("escape"));
    // Two escapes leave the parameter and then the actions, back to Browse.
    f.send(key("escape"));
    // Select all so the next typing replaces "local".
    f.send(key("ctrl+a"));
    f.type("tracks");
    f.send(key("tab"));
    f.send(key("down"));
    f.send(key("enter"));
    paint();  // the question
    f.send(key("enter"));
    paint();  // running
    auto node = f.palette.accessibility();
    ASSERT_TRUE(node.has_value());
    // At every size, including 420 x 300, the palette's bounds must stay inside the window.
    EXPECT_LE(node->bounds.x1, size.width);
    EXPECT_GE(node->bounds.x0, 0);
    EXPECT_LE(node->bounds.y1, size.height);
  }
}

// An application root for the overlay: one resource with a collaborative and an operation
// action, a record of what reached it.
class RecordingRoot final : public Widget {
 public:
  // keys records KeyDown chords only; every event is reported handled.
  std::vector<std::string> keys;
  std::vector<EncodedAction> dispatched;
  std::vector<TypedAction> typed;
  // Returned by every perform_typed_action call; the test switches it to a failure to make starts
  // refused.
  TypedActionAnswer answer = typed_answer::Started{};
  // Returned by every poll without a cancel; a cancelling poll always answers CancelRequested with
  // "Query cancelled".
  InvocationPoll poll = poll_answer::NoNews{};

  bool handle_event(const Event& e, App&) override {
    if (e.kind == EventKind::KeyDown) keys.push_back(key_chord_text(e));
    return true;
  }
  std::optional<AccessNode> accessibility() const override { return AccessNode(Role::Window, "Root", "root"); }
  // Only "root.button" succeeds, which lets tests see whether the overlay lets semantic actions
  // reach the root.
  bool perform_semantic_action(std::string_view id, const SemanticAction&, App&) override { return id == "root.button"; }
  std::vector<Resource> application_resources(App&) override {
    Resource r{"app", "test.app", "App", {}};
    // note is of kind test.edit with all three effects false, refresh of kind test.op; the test
    // expects note to go through dispatch_action and refresh through perform_typed_action.
    r.actions.emplace_back("note", "Add a note", EncodedAction{"test.edit", "note"}).with_effects({false, false, false});
    r.actions.emplace_back("refresh", "Refresh", EncodedAction{"test.op", "refresh"});
    return {r};
  }
  std::optional<Resource> resolve_resource(std::string_view address, App& app) override {
    // Rebuilds the resource list on every lookup, so the actions always match
    // application_resources.
    for (auto& r : application_resources(app))
      if (r.address == address) return r;
    return std::nullopt;
  }
  std::expected<void, std::string> dispatch_action(const EncodedAction& action, App&) override {
    dispatched.push_back(action);
    return {};
  }
  TypedActionAnswer perform_typed_action(const TypedAction& action, App&) override {
    typed.push_back(action);
    return answer;
  }
  InvocationPoll poll_invocation(const InvocationId&, bool cancel, App&) override {
    if (cancel) return poll_answer::CancelRequested{"Query cancelled"};
    return poll;
  }
};

struct OverlayFixture {
  App app{"test.overlay", LocalState()};
  RecordingRoot root;
  // Declared after app and root because it is constructed from both.
  PaletteOverlay overlay{root, app};

  OverlayFixture() {
    auto registry = std::make_shared<vesk_actions::ActionRegistry>();
    // Registers a test.edit kind whose factory always fails with a decode error, and installs the
    // registry on the app.
    EXPECT_TRUE(registry
                    ->register_kind("test.edit",
                                    [](std::string_view) -> std::expected<std::unique_ptr<vesk_actions::ActionBehavior>,
                                                                          vesk_actions::ActionError> {
                                      return std::unexpected(vesk_actions::ActionError::decode("test.edit", "unused"));
                                    })
                    .has_value());
    app.set_action_registry(registry);
  }
  void send(const Event& e) { overlay.handle_event(e, app); }
  // What the loop does between frames: update, then the invocations.
  void frame() {
    // Update runs before the invocations, in this order.
    overlay.update(app);
    app.invocations().run_frame(overlay, app);
  }
};

TEST(PaletteOverlay, TakesEveryEventWhileOpenAndJoinsTheTree) {
  OverlayFixture f;
  f.send(key("a"));
  // The chord opening the palette is not passed on, nor is anything after it until it closes.
  f.send(key("ctrl+shift+p"));
  ASSERT_TRUE(f.overlay.palette().is_open());
  f.send(key("b"));
  f.send(typed("refresh"));
  EXPECT_EQ(f.root.keys, (std::vector<std::string>{"a"}));  // nothing else reached the view
  auto tree = f.overlay.accessibility();
  ASSERT_TRUE(tree.has_value());
  // The tree stays rooted at the view, with the palette's nodes added inside it while open.
  EXPECT_EQ(tree->id, "root");
  EXPECT_NE(tree->find("vesk.palette.result:0"), nullptr);
  // Modal: the view's own controls are out of reach while it is open.
  EXPECT_FALSE(f.overlay.perform_semantic_action("root.button", {}, f.app));
  f.send(key("escape"));
  EXPECT_FALSE(f.overlay.palette().is_open());
  // Once closed, the palette's nodes leave the tree and the root's own controls answer again.
  EXPECT_EQ(f.overlay.accessibility()->find("vesk.palette"), nullptr);
  EXPECT_TRUE(f.overlay.perform_semantic_action("root.button", {}, f.app));
  f.send(key("c"));
  EXPECT_EQ(f.root.keys, (std::vector<std::string>{"a", "c"}));
}

TEST(PaletteOverlay, CollaborativeActionsAreDispatchedAndOperationsInvoked) {
  OverlayFixture f;
  f.send(key("ctrl+k"));
  f.send(typed("note"));
  f.send(key("enter"));
  // The note action reaches the root through dispatch_action right away, with no frame needed.
  ASSERT_EQ(f.root.dispatched.size(), 1u);
  EXPECT_EQ(f.root.dispatched[0], (EncodedAction{"test.edit", "note"}));
  EXPECT_FALSE(f.overlay.palette().is_open());
  EXPECT_TRUE(f.root.typed.empty());

  // An operation: an interactive invocation, offered before the next frame and followed.
  f.send(key("ctrl+k"));
  f.send(typed("refresh"));
  f.send(key("enter"));
  // Running starts at once, but the invocation is handed to the root only on the next frame.
  EXPECT_EQ(f.overlay.palette().stage(), CommandPalette::Stage::Running);
  f.frame();
  ASSERT_EQ(f.root.typed.size(), 1u);
  EXPECT_EQ(f.root.typed[0].kind, "test.op");
  EXPECT_EQ(f.root.typed[0].payload, "refresh");
  EXPECT_EQ(f.root.typed[0].mode, InvocationMode::Interactive);
  // NoNews keeps it running.
  f.frame();
  EXPECT_EQ(f.overlay.palette().stage(), CommandPalette::Stage::Running);
  f.root.poll = poll_answer::Completed{0};
  f.frame();
  // Two frames after Completed the palette has closed.
  f.frame();
  EXPECT_FALSE(f.overlay.palette().is_open());

  // Cancelled through the poll: back to the list with the application's words.
  f.root.poll = poll_answer::NoNews{};
  f.send(key("ctrl+k"));
  f.send(typed("refresh"));
  f.send(key("enter"));
  f.frame();
  // Escape asks to cancel; the following frames poll with cancel set, and the root's answer
  // carries the notice.
  f.send(key("escape"));
  f.frame();
  f.frame();
  EXPECT_EQ(f.overlay.palette().stage(), CommandPalette::Stage::Browse);
  EXPECT_EQ(f.overlay.palette().notice(), "Query cancelled");

  // Refused at the start: the application's message.
  f.root.answer = typed_answer::Failed{"another database operation is already running"};
  // The query "refresh" is still in place, so Enter runs it again; the Failed answer arrives over
  // the frames and is shown as the notice.
  f.send(key("enter"));
  f.frame();
  f.frame();
  EXPECT_EQ(f.overlay.palette().notice(), "another database operation is already running");
}

}  // namespace
}  // namespace vesk_ui
