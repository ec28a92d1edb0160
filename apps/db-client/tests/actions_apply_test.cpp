// Applying DbActions to the workspace document, and dispatching them through the action
// registry the way the window and the command-line companion do.
#include <gtest/gtest.h>

#include "actions/apply.h"
#include "actions/encoding.h"
#include "actions/registration.h"
#include "doc/workspace_doc.h"

namespace db_client {
namespace {

using namespace db_action;
using vesk_doc::Document;
using vesk_doc::ObjId;
using vesk_doc::ObjType;
using vesk_doc::ROOT;

// Two fixed lowercase ids. The Cases table removes kA by its upper-case spelling and expects no
// change, so ids are matched as exact strings.
const std::string kA = "0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23";
const std::string kB = "1c2d3e4f-0000-4000-8000-000000000001";

// Every field except id and name is fixed, so table rows differ only in those two. The trailing
// empty string is the file path, which a postgres record leaves empty.
AddConnection add(const std::string& id, const std::string& name) {
  return AddConnection{id, name, "postgres", "localhost", 5432, "db", "me", ""};
}

// An ASSERT inside a helper returns only from the helper, so the calling test keeps running after
// a failed apply. The error text is streamed into the failure message.
void apply_ok(Document& doc, const DbAction& action) {
  auto r = apply_action(action, doc);
  ASSERT_TRUE(r.has_value()) << r.error();
}

std::vector<std::string> names(const Document& doc) {
  std::vector<std::string> out;
  for (const auto& p : read_connections(doc)) out.push_back(p.name);
  return out;
}

TEST(ActionsApply, AddWritesEveryFieldWithAnIntegerPort) {
  Document doc;
  ConnectionProfile profile = new_profile("Prod", EngineKind::PostgreSQL);
  profile.password = "hunter2-secret";
  profile.database = "shop";
  // new_profile is expected to fill in port 5432 for PostgreSQL. The password must appear nowhere
  // in the encoded payload.
  auto action = add_connection_action(profile);
  EXPECT_EQ(action.port, 5432u);
  EXPECT_EQ(encode_action(action).payload.find("hunter2"), std::string::npos);
  apply_ok(doc, action);

  // Reads the raw record at index 0 of the root connections list. The port must be stored as a
  // 64-bit integer, a new record carries removed=false, and neither is_sample nor password is
  // written.
  ObjId list = *doc.get_object(ROOT, "connections", ObjType::List);
  ObjId record = *doc.get_object(list, 0, ObjType::Map);
  EXPECT_EQ(doc.get(record, "port"), vesk_doc::Value(std::int64_t{5432}));
  EXPECT_EQ(doc.get(record, "removed"), vesk_doc::Value(false));
  EXPECT_EQ(doc.get(record, "engine"), vesk_doc::Value(std::string("postgres")));
  EXPECT_FALSE(doc.get(record, "is_sample").has_value());
  EXPECT_FALSE(doc.get(record, "password").has_value());
  EXPECT_EQ(doc.save().find("hunter2"), std::string::npos);

  auto read = read_connections(doc);
  ASSERT_EQ(read.size(), 1u);
  // The profile read back matches the original only once its password is cleared, because the
  // password never reaches the document.
  profile.password.clear();
  EXPECT_EQ(read[0], profile);
}

// Each row starts from an empty document, applies its setup, then compares heads before and after
// the action; equal heads mean the action succeeded without recording a change. Renaming a removed
// record counts as a change yet still lists nothing. Re-adding a tombstoned id shows the old name
// A, not the new one.
TEST(ActionsApply, Cases) {
  struct Case {
    const char* what;
    std::vector<DbAction> setup;
    DbAction action;
    std::vector<std::string> expect_names;
    bool expect_change;
  } cases[] = {
      {"remove without a list", {}, RemoveConnection{kA}, {}, false},
      {"rename without a list", {}, RenameConnection{kA, "x"}, {}, false},
      {"remove an unknown id", {add(kA, "A")}, RemoveConnection{kB}, {"A"}, false},
      {"remove", {add(kA, "A"), add(kB, "B")}, RemoveConnection{kA}, {"B"}, true},
      {"rename", {add(kA, "A")}, RenameConnection{kA, "Reports"}, {"Reports"}, true},
      {"rename to the current name", {add(kA, "A")}, RenameConnection{kA, "A"}, {"A"}, false},
      {"rename a removed record keeps it hidden", {add(kA, "A"), RemoveConnection{kA}}, RenameConnection{kA, "X"}, {}, true},
      {"re-add a tombstoned id brings back the old fields", {add(kA, "A"), RemoveConnection{kA}}, add(kA, "New name"), {"A"}, true},
      {"re-add a live id changes nothing", {add(kA, "A")}, add(kA, "Other"), {"A"}, false},
      {"remove twice", {add(kA, "A"), RemoveConnection{kA}}, RemoveConnection{kA}, {}, false},
      {"remove an upper-case spelling", {add(kA, "A")}, RemoveConnection{"0B7E4C1A-9D2F-4E3B-8A61-5C0D9E7F1A23"}, {"A"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc;
    for (const auto& a : c.setup) apply_ok(doc, a);
    auto before = doc.heads();
    apply_ok(doc, c.action);
    EXPECT_EQ(names(doc), c.expect_names);
    EXPECT_EQ(doc.heads() != before, c.expect_change);
  }
}

// The record list is the workspace genesis's: a misshapen value at the key does not hide it and
// is never overwritten by an action.
TEST(ActionsApply, AddAppendsToTheSharedListWhateverTheRootHolds) {
  Document doc;
  (void)doc.put(ROOT, "connections", std::string("garbage"));
  apply_ok(doc, add(kA, "A"));
  apply_ok(doc, add(kB, "B"));
  EXPECT_EQ(names(doc), (std::vector<std::string>{"A", "B"}));
}

TEST(ActionsApply, SavedQueries) {
  Document doc;
  (void)doc.put(ROOT, "saved_queries", std::string("not a list"));
  // The non-list value put at saved_queries does not stop SaveQuery from writing a query that
  // reads back.
  apply_ok(doc, SaveQuery{kA, "First", "SELECT 1"});
  auto read = read_saved_queries(doc);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].sql, "SELECT 1");

  // Saving the same id updates in place and brings a removed query back.
  apply_ok(doc, RemoveQuery{kA});
  EXPECT_TRUE(read_saved_queries(doc).empty());
  // A second remove of an already removed query must leave heads untouched.
  auto before = doc.heads();
  apply_ok(doc, RemoveQuery{kA});
  EXPECT_EQ(doc.heads(), before);
  apply_ok(doc, SaveQuery{kA, "Renamed", "SELECT 2"});
  read = read_saved_queries(doc);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "Renamed");
  EXPECT_EQ(read[0].sql, "SELECT 2");
  // Saving the same id again with identical name and SQL records no change.
  before = doc.heads();
  apply_ok(doc, SaveQuery{kA, "Renamed", "SELECT 2"});
  EXPECT_EQ(doc.heads(), before);

  // save_query_action mints a fresh id on each call: the id parses as a Uuid and differs between
  // two calls with the same name and SQL.
  auto fresh = save_query_action("n", "s");
  EXPECT_TRUE(Uuid::parse(fresh.id).has_value());
  EXPECT_NE(fresh.id, save_query_action("n", "s").id);
}

// Two editors created the way earlier versions did (a put each, before the genesis): the hidden
// text is a saved query that RemoveQuery removes like any other.
TEST(ActionsApply, RemovingARecoveredEditorText) {
  // Each document puts its own editor map and sql text at the same root key. After the merge only
  // one of them can sit at that key, and the other is expected to surface as a saved query.
  Document a, b;
  for (auto* d : {&a, &b}) {
    ObjId editor = *d->put_object(ROOT, "editor", ObjType::Map);
    ObjId text = *d->put_object(editor, "sql", ObjType::Text);
    ASSERT_TRUE(d->splice_text(text, 0, 0, d == &a ? "SELECT 'a';" : "SELECT 'b';"));
  }
  a.merge(b);
  auto queries = read_saved_queries(a);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].name, "Recovered editor text");
  // The recovered query's SQL differs from what the editor now reads.
  EXPECT_NE(queries[0].sql, read_editor_text(a));
  // RemoveQuery takes the id in string form. A second removal records no change, as it does for an
  // ordinary query.
  apply_ok(a, RemoveQuery{queries[0].id.to_string()});
  EXPECT_TRUE(read_saved_queries(a).empty());
  auto before = a.heads();
  apply_ok(a, RemoveQuery{queries[0].id.to_string()});
  EXPECT_EQ(a.heads(), before);
}

TEST(ActionsApply, ConcurrentEditsMergeAsExpected) {
  Document a;
  apply_ok(a, add(kA, "A"));
  // b gets its own random actor and first merges a, so both start from record kA before editing
  // concurrently.
  Document b(vesk_doc::ActorId::random());
  b.merge(a);
  // Both devices add a connection at the same time: both are listed.
  apply_ok(a, add(kB, "B"));
  apply_ok(b, add("2c2d3e4f-0000-4000-8000-000000000002", "C"));
  // A rename racing with a remove: the tombstone hides the record whatever name won.
  apply_ok(a, RenameConnection{kA, "Renamed"});
  apply_ok(b, RemoveConnection{kA});
  // Merging both ways gives each document every change. Both must then read the same list: B and
  // C, with A hidden by b's tombstone whatever name a's rename left.
  a.merge(b);
  b.merge(a);
  EXPECT_EQ(read_connections(a), read_connections(b));
  EXPECT_EQ(read_connections(a).size(), 2u);
}

// Registration succeeds once. A second registration on the same registry is refused, as is a null
// registry. Only the action kind gets registered, not the operation kind.
TEST(ActionsDispatch, RegisteredKindAppliesWithTheDatabaseContext) {
  vesk_actions::ActionRegistry registry;
  ASSERT_TRUE(register_db_actions(&registry).has_value());
  EXPECT_FALSE(register_db_actions(&registry).has_value());  // once only
  EXPECT_FALSE(register_db_actions(nullptr).has_value());
  EXPECT_TRUE(registry.contains("db_client.action"));
  EXPECT_FALSE(registry.contains("db_client.operation"));

  Document doc;
  vesk_actions::LocalTransport transport;
  // Renaming an id absent from the empty document still dispatches successfully. The context names
  // the application, takes its label from the variant and carries the document's own actor, but
  // the document is unchanged.
  auto done = dispatch_db_action(registry, doc, RenameConnection{kA, "x"}, transport);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(done->context.application_id, "org.vesk.Database");
  EXPECT_EQ(done->context.application_name, "Database");
  EXPECT_EQ(done->context.label, "Rename connection");
  EXPECT_EQ(done->context.actor, doc.actor());
  EXPECT_FALSE(done->changed_document());

  done = dispatch_db_action(registry, doc, add(kA, "A"), transport);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->context.label, "Add connection");
  EXPECT_TRUE(done->changed_document());
  // Both dispatches were replicated, the no-op rename included, and the journal's last entry is
  // the encoded add.
  EXPECT_EQ(transport.replicated(), 2u);
  EXPECT_EQ(transport.journal().back().action, encode_action(add(kA, "A")));
  EXPECT_EQ(names(doc), std::vector<std::string>{"A"});
}

TEST(ActionsDispatch, PayloadsThatDoNotDecodeNeverReachTheDocument) {
  vesk_actions::ActionRegistry registry;
  ASSERT_TRUE(register_db_actions(&registry).has_value());
  Document doc;
  vesk_actions::LocalTransport transport;
  auto before = doc.heads();
  // A payload lacking the id fails as a Decode error that keeps the kind and the decoder's
  // message. An unregistered kind fails as UnknownKind. Neither alters the heads or replicates
  // anything.
  auto r = vesk_actions::dispatch_by(registry, doc, {"db_client.action", R"({"RemoveQuery":{}})"}, transport);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, vesk_actions::ActionError::Code::Decode);
  EXPECT_EQ(r.error().kind, "db_client.action");
  EXPECT_NE(r.error().message.find("missing field"), std::string::npos);
  auto unknown = vesk_actions::dispatch_by(registry, doc, {"db_client.operation", R"({"Connect":["c"]})"}, transport);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, vesk_actions::ActionError::Code::UnknownKind);
  EXPECT_EQ(doc.heads(), before);
  EXPECT_EQ(transport.replicated(), 0u);
}

TEST(ActionsDispatch, ContextLabels) {
  // The label comes from the payload's single variant name. Text that is not JSON, an object with
  // two members, or a non-object all get the fallback Update.
  EXPECT_EQ(database_context(encode_action(SaveQuery{kA, "n", "s"})).label, "Save query");
  EXPECT_EQ(database_context(encode_action(RemoveConnection{kA})).label, "Remove connection");
  EXPECT_EQ(database_context({"db_client.action", "not json"}).label, "Update");
  EXPECT_EQ(database_context({"db_client.action", R"({"A":1,"B":2})"}).label, "Update");
  EXPECT_EQ(database_context({"db_client.action", R"(["AddConnection"])"}).label, "Update");
}

}  // namespace
}  // namespace db_client
