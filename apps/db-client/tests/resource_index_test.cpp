// The resource index and the "Database" search provider: the resources and actions of each
// workspace state, the workspace resource, refreshes that change nothing, cursors after a
// rename, addresses of names holding "/", the page cap and the refresh error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <regex>
#include <set>

#include <fmt/format.h>

#include <sqlite3.h>

#include "actions/apply.h"
#include "actions/encoding.h"
#include "doc/workspace_doc.h"
#include "engine/catalogue_steps.h"
#include "resources/resource_index.h"
#include "resources/database_search.h"
#include "testing/scripted_engine.h"

namespace db_client {
namespace {

using vesk_actions::ActionArgs;
using vesk_actions::ActionAddress;

Catalog music_catalog() {
  Catalog c;
  TableStructure tracks{"tracks", false, 3, {}, {}, {}};
  tracks.columns.push_back({"track_id", "integer", std::nullopt, true, true, TypeClass::Integer});
  tracks.columns.push_back({"name", "text", std::nullopt, false, false, TypeClass::Text});
  TableStructure top{"top_tracks", true, std::nullopt, {}, {}, {}};
  top.columns.push_back({"name", "text", std::nullopt, false, false, TypeClass::Text});
  c.schemas.push_back({"music", {tracks, top}});
  return c;
}

ConnectionProfile sqlite_profile(std::string name, std::string file = "/tmp/music.db") {
  ConnectionProfile p = new_profile(std::move(name), EngineKind::SQLite);
  p.file_path = std::move(file);
  return p;
}

// A workspace as the document refresh sees it: a session, the shared document and the editor.
struct Workspace {
  // The demo flag is kept as a plain field so a test can flip it between refreshes. The session is
  // built over the scripted connector, which is fed the given catalogue, so a workspace that
  // connects sees exactly that catalogue.
  explicit Workspace(bool demo_mode, Catalog catalog = music_catalog())
      : session(std::make_unique<Session>(testing::scripted_connector(std::move(catalog)))), demo(demo_mode) {}

  std::unique_ptr<Session> session;
  vesk_doc::Document doc;
  // Held through a shared pointer so providers made by provider(), including copies captured by
  // reader threads, keep reading the same state that later refreshes rebuild.
  std::shared_ptr<ResourceIndexState> state = std::make_shared<ResourceIndexState>();
  // Passed to each rebuild; whether it holds more than whitespace decides if the workspace
  // resource offers save_query.
  std::string editor;
  // When true, refresh does not read connections from the document and passes false as the last
  // rebuild argument, and the tests then see connections without remove or rename actions.
  bool demo;

  // In document mode the session's connections are first replaced by the records read from the
  // document, so added or renamed records reach the index. Demo mode keeps connections added with
  // add_local_connection. Any rebuild error is returned unchanged.
  std::expected<void, std::string> refresh() {
    if (!demo) session->sync_connections(read_connections(doc));
    return rebuild_resource_index(*state, *session, &doc, editor, !demo);
  }
  // ASSERT_TRUE inside a void helper returns only from apply, not from the calling test. A
  // rejected action is therefore neither committed nor fatal, and it shows up later as failed
  // expectations.
  void apply(const DbAction& action) {
    ASSERT_TRUE(apply_action(action, doc).has_value());
    doc.commit();
  }
  // Document mode: the record at `index` becomes active and connects.
  void connect(std::size_t index) {
    // The session is synced first so that index refers to the current document records.
    // wait_worker then blocks until the connect attempt ends, so the next refresh sees either the
    // live connection or the failure.
    session->sync_connections(read_connections(doc));
    session->set_active(index);
    session->connect_active();
    session->wait_worker();
  }
  // Waits for the worker so the result generation and history entry exist before the next refresh
  // reads them.
  void run(std::string sql) {
    session->run_sql(std::move(sql));
    session->wait_worker();
  }
  // Providers share the state pointer, so one made before a refresh answers from whatever build is
  // current at each call.
  DatabaseSearchProvider provider() const { return DatabaseSearchProvider(state); }
  // Asks for 256 results, the page cap seen in the page test, and keeps the provider's ranking
  // order.
  std::vector<std::string> titles(std::string_view query) const {
    std::vector<std::string> out;
    for (const auto& r : provider().search(query, 256)) out.push_back(r.title);
    return out;
  }
};

// One line per stored resource, ids replaced by C (connection) and Q (saved query): the address,
// the kind and the action ids, with "!" for destructive and "?" for a text parameter.
std::vector<std::string> describe(const Workspace& w) {
  std::vector<std::string> lines;
  // The addresses that were built, which do not include the always-present workspace resource
  // "database".
  for (const auto& address : w.state->addresses()) {
    auto r = w.state->resolve_resource(address);
    std::string line = address + " " + r->kind + " [";
    for (const auto& spec : r->actions) {
      // A space goes before every action id except the first, giving forms such as "[connect
      // remove! rename?]" and "[]" for a resource with no actions.
      if (line.back() != '[') line += ' ';
      line += spec.id + (spec.is_destructive ? "!" : "") + (spec.parameter ? "?" : "");
    }
    line += "]";
    // Every occurrence of each session connection id becomes C, so two connections give two
    // identical lines, as in the failed-connect case.
    for (const auto& c : w.session->connections()) line = std::regex_replace(line, std::regex(c.id.to_string()), "C");
    // Saved-query addresses carry a 36-character id of hex digits and dashes; masking it keeps the
    // expected lines fixed across runs.
    line = std::regex_replace(line, std::regex("saved-query:[0-9a-f-]{36}"), "saved-query:Q");
    lines.push_back(line);
  }
  // Sorted so the expectations do not depend on index order; for example "column/…" sorts before
  // "connection:…".
  std::sort(lines.begin(), lines.end());
  return lines;
}

// With no connection open, only the connection and the saved query are indexed. The workspace
// resource still resolves and lists the query action, marked unavailable with a reason.
TEST(ResourceIndex, NothingConnectedOffersConnectionsAndSavedQueriesOnly) {
  Workspace w(false);
  w.apply(add_connection_action(sqlite_profile("Local")));
  w.apply(save_query_action("Top albums", "SELECT 1"));
  ASSERT_TRUE(w.refresh().has_value());
  EXPECT_EQ(describe(w), (std::vector<std::string>{
                             "connection:C database.connection [connect remove! rename?]",
                             "saved-query:Q database.saved-query [run! remove!]",
                         }));
  // "database" resolves even though describe never lists it, because it is not among the built
  // addresses.
  auto workspace = w.state->resolve_resource("database");
  ASSERT_TRUE(workspace.has_value());
  EXPECT_EQ(workspace->kind, "database.workspace");
  EXPECT_EQ(workspace->title, "Database");
  const auto* query = workspace->action("query");
  ASSERT_NE(query, nullptr);
  ASSERT_TRUE(query->unavailable.has_value());
  EXPECT_EQ(query->unavailable->code, "not_connected");
  EXPECT_EQ(query->unavailable->message, "Open a saved connection before running SQL");
  EXPECT_TRUE(query->is_destructive);
  EXPECT_EQ(query->parameter->label, "SQL query");
  EXPECT_EQ(query->parameter->suggested_text, "SELECT …");
}

// Demo mode with a local connection that is live and has one result. Every catalogue kind appears,
// and the connection offers only connect.
TEST(ResourceIndex, ConnectedDemoWorkspaceOffersEveryKindWithoutConnectionEdits) {
  Workspace w(true);
  w.apply(save_query_action("Top albums", "SELECT 1"));
  w.session->add_local_connection(sqlite_profile("Sample"));
  w.run("SELECT 42");
  ASSERT_TRUE(w.refresh().has_value());
  // The history entry and the query result are both addressed by the session's current result
  // generation.
  std::string gen = std::to_string(w.session->result_generation());
  EXPECT_EQ(describe(w), (std::vector<std::string>{
                             "column/C/music/top_tracks/name database.column [browse]",
                             "column/C/music/tracks/name database.column [browse]",
                             "column/C/music/tracks/track_id database.column [browse]",
                             "connection:C database.connection [connect]",
                             "database/C/Connected database database.database [focus]",
                             "query-history-entry/C/" + gen + " database.query-history-entry [run!]",
                             "query-history/C database.query-history []",
                             "query-result/C/" + gen + " database.query-result [show export_csv]",
                             "relation/C/music/top_tracks database.view [browse]",
                             "relation/C/music/tracks database.table [browse]",
                             "saved-query:Q database.saved-query [run! remove!]",
                             "schema/C/music database.schema [focus]",
                             "transaction/C database.transaction [begin commit! rollback!]",
                         }));
  // Once a connection is live, the query action on the workspace resource loses its not_connected
  // reason.
  EXPECT_TRUE(w.state->resolve_resource("database")->action("query")->available());

  // Payloads carry the ids and names of the moment, and the effect class of each action.
  std::string id = w.session->connections().front().id.to_string();
  // A column's browse action browses its table: the payload names the schema and table, not the
  // column.
  auto column = w.state->resolve_resource("column/" + id + "/music/tracks/name");
  ASSERT_TRUE(column.has_value());
  EXPECT_EQ(column->action("browse")->action,
            encode_operation(db_operation::BrowseTable{id, "music", "tracks"}));
  // Focus is marked read-only while browse is not, even though both only show data.
  EXPECT_TRUE(w.state->resolve_resource("schema/" + id + "/music")->action("focus")->effects.read_only);
  EXPECT_FALSE(column->action("browse")->effects.read_only);
  auto tx = w.state->resolve_resource("transaction/" + id);
  EXPECT_EQ(tx->action("rollback")->action, encode_operation(db_operation::RunQuery{id, "ROLLBACK"}));

  // The search entries as the catalogue writes them.
  auto provider = w.provider();
  // The words "track id" find the column named track_id, and its subtitle combines schema, table
  // and type.
  auto found = provider.search("track id", 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, "track_id");
  EXPECT_EQ(found[0].subtitle, "music.tracks · integer");
  EXPECT_EQ(found[0].provider, "Database");
  // History entries are searchable by "query" plus their generation number.
  auto history = provider.search("query " + gen, 10);
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].subtitle, "Local only — never shared with collaborators");
  EXPECT_EQ(w.titles("transaction"), (std::vector<std::string>{"Transaction"}));
  EXPECT_EQ(w.titles("query result"), (std::vector<std::string>{"Current query result"}));
}

// A statement that returns no rows gets a result titled by its affected count and timing, and
// offers show but not export_csv.
TEST(ResourceIndex, StatementWithoutRowsOffersShowOnly) {
  Workspace w(true);
  w.session->add_local_connection(sqlite_profile("Sample"));
  w.run("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(w.refresh().has_value());
  std::string id = w.session->connections().front().id.to_string();
  auto result = w.state->resolve_resource(fmt::format("query-result/{}/{}", id, w.session->result_generation()));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->title, "1 rows affected · 0.5 ms");
  ASSERT_EQ(result->actions.size(), 1u);
  EXPECT_EQ(result->actions[0].id, "show");
}

TEST(ResourceIndex, SaveCurrentQueryFollowsTheEditorText) {
  struct Case {
    std::string_view editor;
    bool offered;
  };
  // Empty and whitespace-only editor text offer no save_query, while text with a statement does;
  // the untrimmed text is what gets saved.
  for (auto [editor, offered] : {Case{"", false}, Case{"  \n\t ", false}, Case{" SELECT 1;\n", true}}) {
    Workspace w(false);
    w.editor = editor;
    ASSERT_TRUE(w.refresh().has_value());
    const auto workspace = *w.state->resolve_resource("database");
    const auto* save = workspace.action("save_query");
    // Streams the editor text so a failing case can be told apart.
    ASSERT_EQ(save != nullptr, offered) << editor;
    if (!save) continue;
    EXPECT_EQ(save->parameter->label, "Query name");
    EXPECT_EQ(save->parameter->suggested_text, "Saved query");
    // Resolving with a name yields an encoded document action of kActionKind, which decodes back
    // to SaveQuery.
    auto encoded = save->resolve(ActionArgs::with_value("Mine"));
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->kind, kActionKind);
    auto action = decode_action(encoded->payload);
    ASSERT_TRUE(action.has_value());
    const auto& saved = std::get<db_action::SaveQuery>(*action);
    EXPECT_EQ(saved.name, "Mine");
    EXPECT_EQ(saved.sql, editor);  // the full text, untrimmed
    // Each run saves a new query.
    EXPECT_NE(std::get<db_action::SaveQuery>(*decode_action(save->resolve(ActionArgs::with_value("Mine"))->payload)).id,
              saved.id);
    // A name of spaces only is refused with a message, so the name is checked after trimming.
    auto unnamed = save->resolve(ActionArgs::with_value("  "));
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_EQ(unnamed.error(), "a saved query needs a name");
  }
}

// The query action resolves to a RunQuery operation on the active connection's id, not to a
// document action.
TEST(ResourceIndex, RunSqlRunsOnTheActiveConnectionAsAnOperation) {
  Workspace w(true);
  w.session->add_local_connection(sqlite_profile("Sample"));
  ASSERT_TRUE(w.refresh().has_value());
  auto query = *w.state->resolve_resource("database")->action("query");
  auto encoded = query.resolve(ActionArgs::with_value("DELETE FROM t"));
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  EXPECT_EQ(*encoded, encode_operation(db_operation::RunQuery{w.session->connections().front().id.to_string(),
                                                              "DELETE FROM t"}));
  // No text given: the empty statement.
  EXPECT_EQ(std::get<db_operation::RunQuery>(*decode_operation(query.resolve({})->payload)).sql, "");
}

// Each location form gets its own subtitle: ":memory:" becomes "in-memory", an empty path becomes
// "no file", a path is shown as given, and a server shows host:port/database.
TEST(ResourceIndex, ConnectionLocationsInSearchEntries) {
  struct Case {
    ConnectionProfile profile;
    std::string_view subtitle;
  };
  // Only host and database are set here, so the 5432 in the expected subtitle comes from the
  // profile new_profile builds.
  ConnectionProfile server = new_profile("Reports", EngineKind::PostgreSQL);
  server.host = "db.example";
  server.database = "sales";
  const Case cases[] = {
      {sqlite_profile("Scratch", ":memory:"), "in-memory"},
      {sqlite_profile("Unsaved", ""), "no file"},
      {sqlite_profile("Music", "/data/music.db"), "/data/music.db"},
      {server, "db.example:5432/sales"},
  };
  for (const auto& c : cases) {
    Workspace w(false);
    w.apply(add_connection_action(c.profile));
    ASSERT_TRUE(w.refresh().has_value());
    auto found = w.provider().search(c.profile.name, 10);
    ASSERT_EQ(found.size(), 1u) << c.profile.name;
    EXPECT_EQ(found[0].subtitle, c.subtitle);
    // The location is searchable too.
    EXPECT_EQ(w.provider().search(c.subtitle, 10).size(), 1u) << c.subtitle;
  }
}

// builds counts rebuilds that did work, index_refills counts refills of the search index, and the
// catalogue generation counts changes to its entries.
TEST(ResourceIndex, UnchangedRefreshesLeaveCatalogueAndIndexAlone) {
  Workspace w(false);
  w.apply(add_connection_action(sqlite_profile("Local")));
  ASSERT_TRUE(w.refresh().has_value());
  auto catalog = w.state->search_catalog();
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->generation(), 1u);
  // Three refreshes with nothing changed leave all three counters where the first build put them.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.refresh().has_value());
  EXPECT_EQ(w.state->builds(), 1u);
  EXPECT_EQ(w.state->index_refills(), 1u);
  EXPECT_EQ(catalog->generation(), 1u);
  EXPECT_EQ(w.state->search_catalog(), catalog);  // the same catalog, refilled in place later

  // A document change that alters no search record (the editor text) builds again, but the
  // index and its cursors stay.
  ASSERT_TRUE(set_editor_text(w.doc, "SELECT 1").has_value());
  ASSERT_TRUE(w.refresh().has_value());
  EXPECT_EQ(w.state->builds(), 2u);
  EXPECT_EQ(w.state->index_refills(), 1u);
  EXPECT_EQ(catalog->generation(), 1u);

  // A change the surfaces can see (demo rules: no connection edits) refills.
  w.demo = true;
  ASSERT_TRUE(w.refresh().has_value());
  EXPECT_EQ(w.state->builds(), 3u);
  EXPECT_EQ(catalog->generation(), 1u);  // same records: the actions changed, not the entries
  // Under demo rules the connection keeps only its connect action.
  EXPECT_EQ(w.state->resolve_resource("connection:" + w.session->connections()[0].id.to_string())->actions.size(), 1u);
}

// The database resource is named by the profile's database field and follows edits to it made
// directly in the document.
TEST(ResourceIndex, DatabaseResourcesFollowTheOpenConnection) {
  Workspace w(false);
  auto music = sqlite_profile("Music");
  music.database = "chinook";
  w.apply(add_connection_action(music));
  w.apply(add_connection_action(sqlite_profile("unreachable")));  // the scripted engine refuses it
  w.connect(0);
  ASSERT_TRUE(w.refresh().has_value());
  std::string id = music.id.to_string();
  EXPECT_TRUE(w.state->resolve_resource("database/" + id + "/chinook").has_value());
  EXPECT_EQ(w.titles("chinook"), (std::vector<std::string>{"chinook"}));

  // A collaborator changes the database name; nothing else about the connection changes.
  auto record = find_record_in(w.doc, kConnectionsKey, id);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(w.doc.put(record->record, "database", std::string("archive")).has_value());
  w.doc.commit();
  w.session->sync_connections(read_connections(w.doc));
  ASSERT_TRUE(w.refresh().has_value());
  EXPECT_FALSE(w.state->resolve_resource("database/" + id + "/chinook").has_value());
  EXPECT_TRUE(w.state->resolve_resource("database/" + id + "/archive").has_value());
  EXPECT_EQ(w.titles("archive"), (std::vector<std::string>{"archive"}));

  // Opening a connection that fails leaves nothing of the previous one's database.
  w.connect(1);
  // The scripted engine refused the second profile, so the session is left with no live
  // connection.
  ASSERT_FALSE(w.session->live());
  ASSERT_TRUE(w.refresh().has_value());
  // Both connections are back to the full edit actions, and no database, schema, relation or
  // column resource remains.
  EXPECT_EQ(describe(w), (std::vector<std::string>{
                             "connection:C database.connection [connect remove! rename?]",
                             "connection:C database.connection [connect remove! rename?]",
                         }));
  EXPECT_TRUE(w.titles("archive").empty());
  EXPECT_TRUE(w.titles("tracks").empty());
}

// The catalogue is read names first: the relations are resources and searchable before their
// columns are read, and once the details are in, the same relations stay at their addresses with
// their columns added.
TEST(ResourceIndex, NamesAreSearchableBeforeTheDetailsAndStayWhenTheyArrive) {
  // names_of gives the catalogue with names only, so relations exist but have no columns yet.
  Workspace w(false, names_of(music_catalog()));
  auto music = sqlite_profile("Music");
  w.apply(add_connection_action(music));
  w.connect(0);
  ASSERT_TRUE(w.refresh().has_value());
  const std::string id = music.id.to_string();
  const std::string relation = "relation/" + id + "/music/tracks";
  const std::string column = "column/" + id + "/music/tracks/track_id";
  EXPECT_TRUE(w.state->resolve_resource(relation).has_value());
  EXPECT_TRUE(w.state->resolve_resource("relation/" + id + "/music/top_tracks").has_value());
  // No column resource exists until the details are read.
  EXPECT_FALSE(w.state->resolve_resource(column).has_value());
  // Order matters here: the exact title "tracks" ranks before "top_tracks".
  EXPECT_EQ(w.titles("tracks"), (std::vector<std::string>{"tracks", "top_tracks"}));
  EXPECT_TRUE(w.titles("track id").empty());
  // Kept so the later check can confirm that every earlier address survives the detail load.
  const auto before = w.state->addresses();

  // The same connection, its catalogue now with the details.
  w.session = std::make_unique<Session>(testing::scripted_connector(music_catalog()));
  w.connect(0);
  ASSERT_TRUE(w.refresh().has_value());
  const auto after = w.state->addresses();
  // binary_search needs a sorted range, so addresses() must return its addresses in sorted order.
  for (const auto& address : before) EXPECT_TRUE(std::ranges::binary_search(after, address)) << address;
  EXPECT_TRUE(w.state->resolve_resource(column).has_value());
  EXPECT_EQ(w.state->resolve_resource(relation)->kind, "database.table");
  const auto found = w.titles("tracks");  // the columns now too, their tables named in their entries
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 2), (std::vector<std::string>{"tracks", "top_tracks"}));
  EXPECT_EQ(w.titles("track id"), (std::vector<std::string>{"track_id"}));
  // Three addresses are added, one per column: track_id and name in tracks, and name in
  // top_tracks.
  EXPECT_EQ(after.size(), before.size() + 3);
}

// A cursor taken before a rename stops being current once the refill runs, and paging with it
// fails instead of returning stale results.
TEST(ResourceIndex, RenameReindexesAndRetiresCursors) {
  Workspace w(false);
  auto a = sqlite_profile("Local A");
  w.apply(add_connection_action(a));
  w.apply(add_connection_action(sqlite_profile("Local B")));
  ASSERT_TRUE(w.refresh().has_value());
  auto provider = w.provider();
  // Two connections match "local", so a page of one result has a next cursor.
  auto first = provider.query_page("local", std::nullopt, 1);
  ASSERT_TRUE(first.has_value() && first->next.has_value());
  EXPECT_TRUE(provider.cursor_is_current(*first->next));

  // Renaming through the resource's own action, as a surface would.
  auto connection = w.state->resolve_resource("connection:" + a.id.to_string());
  ASSERT_TRUE(connection.has_value());
  auto rename = connection->action("rename");
  ASSERT_NE(rename, nullptr);
  // The rename parameter suggests the connection's current name.
  EXPECT_EQ(rename->parameter->suggested_text, "Local A");
  auto encoded = rename->resolve(ActionArgs::with_value("Reports"));
  ASSERT_TRUE(encoded.has_value());
  w.apply(*decode_action(encoded->payload));
  EXPECT_FALSE(rename->resolve(ActionArgs::with_value("")).has_value());  // a name is required

  ASSERT_TRUE(w.refresh().has_value());
  EXPECT_FALSE(provider.cursor_is_current(*first->next));
  // The retired cursor gives no page at all, not an empty one.
  EXPECT_FALSE(provider.query_page("local", first->next, 1).has_value());
  EXPECT_EQ(w.titles("repo"), (std::vector<std::string>{"Reports"}));
  EXPECT_EQ(w.titles("local"), (std::vector<std::string>{"Local B"}));
}

// Slashes in schema and table names could make two relations share an address; each must still
// resolve to a browse of its own schema and table.
TEST(ResourceIndex, NamesHoldingSlashesKeepEveryResourceReachable) {
  // "a/b"."c" and "a"."b/c" meet at relation/ID/a/b/c; the later one takes the escaped form.
  Catalog c;
  // Schema "a/b" with table "c", which would otherwise meet schema "a" with table "b/c".
  c.schemas.push_back({"a/b", {{"c", false, std::nullopt, false, {{"x", "int", std::nullopt, false, false, TypeClass::Integer}}, {}, {}}}});
  c.schemas.push_back({"a", {{"b/c", false, std::nullopt, false, {{"x", "int", std::nullopt, false, false, TypeClass::Integer}}, {}, {}},
                             {"50%", false, std::nullopt, false, {}, {}, {}}}});
  Workspace w(true, c);
  w.session->add_local_connection(sqlite_profile("Slashes"));
  ASSERT_TRUE(w.refresh().has_value());
  std::string id = w.session->connections().front().id.to_string();

  struct Case {
    std::string schema, table, address;
  };
  const Case cases[] = {
      {"a/b", "c", "relation/" + id + "/a/b/c"},
      {"a", "b/c", "relation/" + id + "/a/b%2Fc"},
      {"a", "50%", "relation/" + id + "/a/50%"},
  };
  for (const auto& k : cases) {
    auto r = w.state->resolve_resource(k.address);
    ASSERT_TRUE(r.has_value()) << k.address;
    EXPECT_EQ(r->action("browse")->action, encode_operation(db_operation::BrowseTable{id, k.schema, k.table}));
  }
  // The schema address keeps its slash unescaped.
  EXPECT_TRUE(w.state->resolve_resource("schema/" + id + "/a/b").has_value());
  EXPECT_TRUE(w.state->resolve_resource("column/" + id + "/a/b%2Fc/x").has_value());

  // Every search result turns back into the resource it names, with the action it targets.
  auto provider = w.provider();
  // Two columns are named x, one in each colliding relation.
  auto results = provider.search_all("x");
  ASSERT_EQ(results.size(), 2u);
  std::set<std::string> browsed;
  for (const auto& result : results) {
    // A result target decodes into a resource address plus the name of the action to run.
    auto address = ActionAddress::decode(result.target);
    ASSERT_TRUE(address.has_value());
    auto resource = provider.resource_for(result.target);
    ASSERT_TRUE(resource.has_value()) << result.target;
    auto op = decode_operation(resource->action(address->action)->action.payload);
    const auto& browse = std::get<db_operation::BrowseTable>(*op);
    browsed.insert(browse.schema + "|" + browse.table);
  }
  EXPECT_EQ(browsed, (std::set<std::string>{"a/b|c", "a|b/c"}));
}

// 300 tables with one column each, which by the record count below gives 300 table and 300 column
// records.
TEST(ResourceIndex, ProviderAnswersBeforeTheFirstBuildAndCapsPages) {
  Workspace w(true, testing::wide_catalog(300, 1));
  auto provider = w.provider();
  EXPECT_EQ(provider.name(), "Database");
  EXPECT_EQ(provider.stats().name, "Database");
  EXPECT_TRUE(provider.suggestions().empty());
  auto empty = provider.query_page("table", std::nullopt, 10);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->results.empty());
  // The workspace resource needs no build.
  EXPECT_TRUE(provider.resource_for("database#query").has_value());

  w.session->add_local_connection(sqlite_profile("Wide"));
  ASSERT_TRUE(w.refresh().has_value());
  // Pages are capped at 256 results even when more are requested, and search_all is capped the
  // same way; smaller limits are honoured.
  EXPECT_EQ(provider.search("table", 1000).size(), 256u);
  EXPECT_EQ(provider.search_all("table").size(), 256u);
  EXPECT_EQ(provider.search("table", 3).size(), 3u);
  EXPECT_EQ(provider.stats().records, 1u + 1 + 1 + 300 + 300 + 1);  // connection, database, schema, tables, columns, transaction

  // resource_for: only addresses whose resource offers the action.
  std::string id = w.session->connections().front().id.to_string();
  // resource_for accepts only an address naming an action the resource offers: no action, an
  // action not offered, or an unknown id all fail.
  EXPECT_TRUE(provider.resource_for("connection:" + id + "#connect").has_value());
  EXPECT_FALSE(provider.resource_for("connection:" + id + "#rename").has_value());  // demo mode
  EXPECT_FALSE(provider.resource_for("connection:" + id).has_value());
  EXPECT_FALSE(provider.resource_for("connection:nobody#connect").has_value());
}

// The application resource list is the single workspace resource. A page starting at 0 with a
// limit of at least 1 holds it, any other start or a zero limit gives nothing, and next_start is
// never set.
TEST(ResourceIndex, ApplicationResourcesArePagedAsOneItem) {
  ResourceIndexState state;
  struct Case {
    std::size_t start, limit, items;
  };
  for (auto [start, limit, items] : {Case{0, 1, 1}, Case{0, 50, 1}, Case{0, 0, 0}, Case{1, 50, 0}, Case{7, 1, 0}}) {
    auto page = state.application_resources_page(start, limit);
    EXPECT_EQ(page.items.size(), items) << start << "," << limit;
    EXPECT_FALSE(page.next_start.has_value());
  }
  auto all = state.application_resources();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].address, "database");
}

// Platform threads search and resolve while the UI thread renames and rebuilds: every answer is
// one whole build (a found connection always resolves, with a name that some build had).
TEST(ResourceIndex, ReadersOnOtherThreadsSeeWholeBuilds) {
  Workspace w(false);
  auto a = sqlite_profile("Name 0");
  w.apply(add_connection_action(a));
  ASSERT_TRUE(w.refresh().has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    // Each reader captures its own provider copy, which shares the state with the UI thread.
    readers.emplace_back([&, provider = w.provider()] {
      while (!stop) {
        auto found = provider.search("name", 10);
        for (const auto& result : found) {
          // Every title any build produced starts with "Name ", so a torn read would show up here.
          EXPECT_TRUE(result.title.starts_with("Name ")) << result.title;
          // The resource may have been renamed since; it is still the same connection.
          if (auto resource = provider.resource_for(result.target)) {
            EXPECT_EQ(resource->kind, "database.connection");
          }
        }
        EXPECT_EQ(provider.search_all("nobody").size(), 0u);
        // Read straight from the shared state on the reader thread.
        auto workspace = w.state->application_resources();
        EXPECT_EQ(workspace.size(), 1u);
        ++answers;
      }
    });
  }
  // Each round renames the connection and changes the editor text, so every refresh rebuilds.
  for (int i = 1; i <= 30; ++i) {
    w.apply(rename_connection_action(a.id, "Name " + std::to_string(i)));
    w.editor = "SELECT " + std::to_string(i);
    ASSERT_TRUE(w.refresh().has_value());
  }
  while (answers < 20) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  // With the readers joined, the last rename is the only connection name left.
  EXPECT_EQ(w.titles("name"), (std::vector<std::string>{"Name 30"}));
}

// A refill that fails keeps serving the previous build and records the error. The next refresh
// retries even though nothing has changed since the failure.
TEST(ResourceIndex, FailedRefreshKeepsThePreviousCatalogueAndRetries) {
  Workspace w(false);
  w.apply(add_connection_action(sqlite_profile("Local")));
  ASSERT_TRUE(w.refresh().has_value());
  auto before = w.state->addresses();

  w.apply(add_connection_action(sqlite_profile("Second")));
  // The index lives in SQLite's memory; with no room for a new one the refill fails.
  sqlite3_int64 previous_limit = sqlite3_hard_heap_limit64(sqlite3_memory_used() + 1024);
  auto failed = w.refresh();
  // Restored before any assertion, so a failing ASSERT cannot leave the cap in place for later
  // tests.
  sqlite3_hard_heap_limit64(previous_limit);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Database search index refresh failed: ")) << failed.error();
  EXPECT_EQ(w.state->last_error(), failed.error());
  // The stored addresses are those of the earlier build, without the second connection.
  EXPECT_EQ(w.state->addresses(), before);
  EXPECT_EQ(w.titles("local"), (std::vector<std::string>{"Local"}));
  EXPECT_TRUE(w.titles("second").empty());

  ASSERT_TRUE(w.refresh().has_value());  // nothing changed since, but the failed build is retried
  // A successful build clears the recorded error.
  EXPECT_FALSE(w.state->last_error().has_value());
  EXPECT_EQ(w.titles("second"), (std::vector<std::string>{"Second"}));
}

}  // namespace
}  // namespace db_client
