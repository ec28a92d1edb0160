// Reading the workspace document: every malformed shape reads as a default or a skipped record;
// the editor text and the record lists come from the one genesis every replica shares, and
// editor texts of older workspaces stay reachable.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "doc/workspace_doc.h"
#include "vesk_doc/persist.h"

namespace db_client {
namespace {

using vesk_doc::Document;
using vesk_doc::ObjId;
using vesk_doc::ObjType;
using vesk_doc::ROOT;

// The canonical lower-case form that every accepted id spelling is read back as.
constexpr const char* kId = "0b7e4c1a-9d2f-4e3b-8a61-5c0d9e7f1a23";

// Puts a list under the root key "connections" and dereferences the result, so a failed put would
// stop the test.
ObjId connections(Document& doc) { return *doc.put_object(ROOT, "connections", ObjType::List); }

// Inserting at the current length appends the map after every existing element.
ObjId append_map(Document& doc, const ObjId& list) { return *doc.insert_object(list, doc.length(list), ObjType::Map); }

// Writes every field a connection record carries, with "removed" set to false, so a single edit in
// a test decides the outcome; no password is written.
ObjId full_connection(Document& doc, const ObjId& list, const std::string& id) {
  ObjId m = append_map(doc, list);
  (void)doc.put(m, "id", id);
  (void)doc.put(m, "name", std::string("Orders"));
  (void)doc.put(m, "engine", std::string("mysql"));
  (void)doc.put(m, "host", std::string("db.internal"));
  (void)doc.put(m, "port", std::int64_t{3307});
  (void)doc.put(m, "database", std::string("shop"));
  (void)doc.put(m, "user", std::string("ada"));
  (void)doc.put(m, "file_path", std::string(""));
  (void)doc.put(m, "removed", false);
  return m;
}

TEST(DocRead, FullRecordReadsEveryField) {
  Document doc;
  full_connection(doc, connections(doc), kId);
  auto list = read_connections(doc);
  ASSERT_EQ(list.size(), 1u);
  const auto& p = list[0];
  EXPECT_EQ(p.id.to_string(), kId);
  EXPECT_EQ(p.name, "Orders");
  EXPECT_EQ(p.engine, EngineKind::MySQL);
  EXPECT_EQ(p.host, "db.internal");
  EXPECT_EQ(p.port, 3307);
  EXPECT_EQ(p.database, "shop");
  EXPECT_EQ(p.user, "ada");
  // No password is stored in the record, so it reads as empty, and connected starts false.
  EXPECT_EQ(p.password, "");
  EXPECT_FALSE(p.is_sample);
  EXPECT_FALSE(p.connected);
}

// A "connections" key that is missing, a map or a string yields no records instead of an error;
// the string case also shows that saved queries read as empty when their key is absent.
TEST(DocRead, RootConnectionsOfAnotherShapeGivesNothing) {
  Document missing;
  EXPECT_TRUE(read_connections(missing).empty());
  Document as_map;
  (void)as_map.put_object(ROOT, "connections", ObjType::Map);
  EXPECT_TRUE(read_connections(as_map).empty());
  Document as_string;
  (void)as_string.put(ROOT, "connections", std::string("oops"));
  EXPECT_TRUE(read_connections(as_string).empty());
  EXPECT_TRUE(read_saved_queries(as_string).empty());
}

// One malformed field per row, on an otherwise complete record.
struct FieldCase {
  // Shown through SCOPED_TRACE, so a failure names its case.
  const char* what;
  std::function<void(Document&, const ObjId&)> edit;
  std::function<void(const std::vector<ConnectionProfile>&)> check;
};

// Only a boolean true hides a record. "sqlite" reads as SQLite, while "MYSQL" and a missing engine
// read as PostgreSQL. A textual port reads as 0, a port outside 1..65535 reads as 0 and leaves a
// record_problem, a wrongly typed name or a missing host reads as empty, is_sample counts only as
// a boolean, and upper-case, braced and hyphenless ids all parse to kId.
TEST(DocRead, FieldRules) {
  const FieldCase cases[] = {
      {"removed true hides", [](Document& d, const ObjId& m) { (void)d.put(m, "removed", true); },
       [](const auto& l) { EXPECT_TRUE(l.empty()); }},
      {"removed as a string is not a tombstone",
       [](Document& d, const ObjId& m) { (void)d.put(m, "removed", std::string("yes")); },
       [](const auto& l) { EXPECT_EQ(l.size(), 1u); }},
      {"engine Postgres", [](Document& d, const ObjId& m) { (void)d.put(m, "engine", std::string("Postgres")); },
       [](const auto& l) { EXPECT_EQ(l.at(0).engine, EngineKind::PostgreSQL); }},
      {"engine MYSQL", [](Document& d, const ObjId& m) { (void)d.put(m, "engine", std::string("MYSQL")); },
       [](const auto& l) { EXPECT_EQ(l.at(0).engine, EngineKind::PostgreSQL); }},
      {"engine sqlite", [](Document& d, const ObjId& m) { (void)d.put(m, "engine", std::string("sqlite")); },
       [](const auto& l) { EXPECT_EQ(l.at(0).engine, EngineKind::SQLite); }},
      {"engine missing", [](Document& d, const ObjId& m) { (void)d.delete_key(m, "engine"); },
       [](const auto& l) { EXPECT_EQ(l.at(0).engine, EngineKind::PostgreSQL); }},
      {"port as text", [](Document& d, const ObjId& m) { (void)d.put(m, "port", std::string("5432")); },
       [](const auto& l) { EXPECT_EQ(l.at(0).port, 0); }},
      {"port unsigned", [](Document& d, const ObjId& m) { (void)d.put(m, "port", std::uint64_t{5432}); },
       [](const auto& l) { EXPECT_EQ(l.at(0).port, 5432); }},
      {"port 70000 is refused, not cut to 16 bits",
       [](Document& d, const ObjId& m) { (void)d.put(m, "port", std::int64_t{70000}); },
       [](const auto& l) {
         // Cutting 70000 to 16 bits would give 70000 − 65536 = 4464, a valid-looking port; the
         // reader keeps 0 and explains why instead.
         EXPECT_EQ(l.at(0).port, 0);
         EXPECT_EQ(l.at(0).record_problem,
                   "The saved port 70000 is not a number from 1 to 65535; edit the connection");
       }},
      {"port -1 is refused", [](Document& d, const ObjId& m) { (void)d.put(m, "port", std::int64_t{-1}); },
       [](const auto& l) { EXPECT_NE(l.at(0).record_problem.find("port -1 "), std::string::npos); }},
      {"port 65535 reads", [](Document& d, const ObjId& m) { (void)d.put(m, "port", std::int64_t{65535}); },
       [](const auto& l) {
         EXPECT_EQ(l.at(0).port, 65535);
         EXPECT_EQ(l.at(0).record_problem, "");
       }},
      {"name as a number", [](Document& d, const ObjId& m) { (void)d.put(m, "name", std::int64_t{7}); },
       [](const auto& l) { EXPECT_EQ(l.at(0).name, ""); }},
      {"host missing", [](Document& d, const ObjId& m) { (void)d.delete_key(m, "host"); },
       [](const auto& l) { EXPECT_EQ(l.at(0).host, ""); }},
      {"is_sample true", [](Document& d, const ObjId& m) { (void)d.put(m, "is_sample", true); },
       [](const auto& l) { EXPECT_TRUE(l.at(0).is_sample); }},
      {"is_sample as text", [](Document& d, const ObjId& m) { (void)d.put(m, "is_sample", std::string("true")); },
       [](const auto& l) { EXPECT_FALSE(l.at(0).is_sample); }},
      {"upper-case id", [](Document& d, const ObjId& m) { (void)d.put(m, "id", std::string("0B7E4C1A-9D2F-4E3B-8A61-5C0D9E7F1A23")); },
       [](const auto& l) { EXPECT_EQ(l.at(0).id.to_string(), kId); }},
      {"braced id", [](Document& d, const ObjId& m) { (void)d.put(m, "id", "{" + std::string(kId) + "}"); },
       [](const auto& l) { EXPECT_EQ(l.at(0).id.to_string(), kId); }},
      {"simple id", [](Document& d, const ObjId& m) { (void)d.put(m, "id", std::string("0b7e4c1a9d2f4e3b8a615c0d9e7f1a23")); },
       [](const auto& l) { EXPECT_EQ(l.at(0).id.to_string(), kId); }},
  };
  // Every case gets a fresh document, so edits never pile up across cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc;
    ObjId m = full_connection(doc, connections(doc), kId);
    c.edit(doc, m);
    c.check(read_connections(doc));
  }
}

// A record whose id is missing or unparsable is still read, but it gets a new random id on every
// read, so two reads never agree on it.
TEST(DocRead, ConnectionWithoutUsableIdGetsAFreshIdEachRead) {
  // The unary + turns each captureless lambda into a function pointer, so both share one type in
  // the initializer list.
  for (auto edit : {+[](Document& d, const ObjId& m) { (void)d.delete_key(m, "id"); },
                    +[](Document& d, const ObjId& m) { (void)d.put(m, "id", std::string("abc")); }}) {
    Document doc;
    ObjId m = full_connection(doc, connections(doc), kId);
    edit(doc, m);
    auto first = read_connections(doc);
    auto second = read_connections(doc);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_EQ(first[0].name, "Orders");
  }
}

// A string and a nested list in the list are skipped; the two maps come back in list order.
TEST(DocRead, NonMapElementsAreSkippedAndOrderKept) {
  Document doc;
  ObjId list = connections(doc);
  (void)doc.insert(list, 0, std::string("not a record"));
  full_connection(doc, list, kId);
  (void)doc.insert_object(list, doc.length(list), ObjType::List);
  ObjId second = full_connection(doc, list, "1c2d3e4f-0000-4000-8000-000000000001");
  (void)doc.put(second, "name", std::string("Second"));
  auto read = read_connections(doc);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "Orders");
  EXPECT_EQ(read[1].name, "Second");
}

// Unlike connections, saved queries with no id or an unparsable one are dropped, as is one removed
// with true; a record with no "removed" field is kept, so two of the five remain.
TEST(DocRead, SavedQueries) {
  Document doc;
  ObjId list = *doc.put_object(ROOT, "saved_queries", ObjType::List);
  auto add = [&](std::optional<std::string> id, const char* name, std::optional<bool> removed) {
    ObjId m = append_map(doc, list);
    if (id) (void)doc.put(m, "id", *id);
    (void)doc.put(m, "name", std::string(name));
    (void)doc.put(m, "sql", std::string("SELECT 1"));
    if (removed) (void)doc.put(m, "removed", *removed);
  };
  add(std::string(kId), "live", false);
  add(std::nullopt, "no id", false);
  add(std::string("abc"), "bad id", false);
  add(std::string("1c2d3e4f-0000-4000-8000-000000000001"), "removed", true);
  add(std::string("1c2d3e4f-0000-4000-8000-000000000002"), "no tombstone field", std::nullopt);
  auto read = read_saved_queries(doc);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], (SavedQuery{*Uuid::parse(kId), "live", "SELECT 1"}));
  EXPECT_EQ(read[1].name, "no tombstone field");
}

// Elements 0 (a bare string) and 1 (a map whose id is an integer) are passed over, and index 2 is
// returned even though it is tombstoned and a later map has the same id. Matching is exact text,
// so the upper-case spelling finds nothing, unlike the reading of ids.
TEST(DocRead, FindRecordTakesTheFirstMapWithThatExactId) {
  Document doc;
  ObjId list = connections(doc);
  (void)doc.insert(list, 0, std::string(kId));       // a bare string with the id: not a record
  ObjId no_id = append_map(doc, list);               // a map without an id
  (void)doc.put(no_id, "id", std::int64_t{1});
  ObjId first = full_connection(doc, list, kId);
  (void)doc.put(first, "removed", true);             // tombstoned records are found too
  full_connection(doc, list, kId);
  EXPECT_EQ(find_record(doc, list, kId), 2u);
  EXPECT_EQ(find_record(doc, list, "0B7E4C1A-9D2F-4E3B-8A61-5C0D9E7F1A23"), std::nullopt);
  EXPECT_EQ(find_record(doc, list, "missing"), std::nullopt);
}

TEST(DocRead, NewProfileDefaults) {
  // SQLite gets port 0, PostgreSQL 5432 and MySQL 3306; every engine defaults host to "localhost".
  for (auto [engine, port] : {std::pair{EngineKind::SQLite, 0}, {EngineKind::PostgreSQL, 5432}, {EngineKind::MySQL, 3306}}) {
    auto p = new_profile("Local", engine);
    EXPECT_EQ(p.name, "Local");
    EXPECT_EQ(p.engine, engine);
    EXPECT_EQ(p.host, "localhost");
    EXPECT_EQ(p.port, port);
    EXPECT_TRUE(p.database.empty() && p.user.empty() && p.password.empty() && p.file_path.empty());
    EXPECT_FALSE(p.is_sample || p.connected);
    // The high nibble of byte 6 holds the UUID version, which is 4 for a random id.
    EXPECT_EQ(p.id.bytes[6] >> 4, 4);  // version 4
  }
  EXPECT_NE(new_profile("a", EngineKind::SQLite).id, new_profile("a", EngineKind::SQLite).id);
}

// An equal value of the same scalar type writes nothing and leaves the heads unchanged.
TEST(DocRead, SetIfChangedWritesOnlyDifferences) {
  Document doc;
  ObjId m = *doc.put_object(ROOT, "m", ObjType::Map);
  (void)doc.put(m, "port", std::int64_t{5432});
  auto heads = doc.heads();
  EXPECT_EQ(set_if_changed(doc, m, "port", std::int64_t{5432}), false);
  EXPECT_EQ(doc.heads(), heads);
  // Same number, different scalar type: written.
  EXPECT_EQ(set_if_changed(doc, m, "port", std::uint64_t{5432}), true);
  // A key that does not exist yet is always written.
  EXPECT_EQ(set_if_changed(doc, m, "name", std::string("x")), true);
  EXPECT_NE(doc.heads(), heads);
}

TEST(DocEditor, ReadAndFindRules) {
  Document doc;
  EXPECT_EQ(read_editor_text(doc), "");
  // An "editor" of another shape is looked past, never replaced: the text is the genesis's.
  (void)doc.put_object(ROOT, "editor", ObjType::List);
  EXPECT_EQ(read_editor_text(doc), "");
  const auto changes_before = doc.changes().size();
  // Getting the text object adds exactly one change, the genesis, and the object belongs to the
  // genesis actor, so every replica that applies the same genesis names the same text.
  ObjId text = editor_text_object(doc);
  EXPECT_EQ(doc.object_type(text), ObjType::Text);
  EXPECT_EQ(text.actor, workspace_genesis().actor);
  EXPECT_EQ(doc.changes().size(), changes_before + 1);  // the genesis, nothing else
  // A second call returns the same object and adds no change.
  EXPECT_EQ(editor_text_object(doc), text);
  ASSERT_TRUE(set_editor_text(doc, "SELECT 1"));
  EXPECT_EQ(read_editor_text(doc), "SELECT 1");

  // A "sql" that is a plain string: likewise.
  Document doc2;
  ObjId editor = *doc2.put_object(ROOT, "editor", ObjType::Map);
  (void)doc2.put(editor, "sql", std::string("SELECT 1"));
  EXPECT_EQ(read_editor_text(doc2), "");
  // doc2 was made on its own, yet it resolves to the same text object as doc, because the id comes
  // from the shared genesis.
  EXPECT_EQ(editor_text_object(doc2), text);
}

// Two devices, or two processes started before either saw the other's log, open the editor and
// type: both texts survive in the one shared text, and their first records go to one list.
TEST(DocEditor, EditorsOpenedAtOnceShareOneText) {
  Document a, b;
  ASSERT_TRUE(set_editor_text(a, "SELECT 'a';"));
  ASSERT_TRUE(set_editor_text(b, "SELECT 'b';"));
  (void)record_list_for_append(a, kConnectionsKey);
  full_connection(a, record_list_for_append(a, kConnectionsKey), kId);
  full_connection(b, record_list_for_append(b, kConnectionsKey), "1c2d3e4f-0000-4000-8000-000000000001");
  a.merge(b);
  b.merge(a);
  EXPECT_EQ(read_editor_text(a), read_editor_text(b));
  EXPECT_NE(read_editor_text(a).find("SELECT 'a';"), std::string::npos);
  EXPECT_NE(read_editor_text(a).find("SELECT 'b';"), std::string::npos);
  EXPECT_EQ(editor_text_object(a), editor_text_object(b));
  EXPECT_EQ(record_lists(a, kConnectionsKey).size(), 1u);
  EXPECT_EQ(read_connections(a).size(), 2u);
  // Both edits went into the one genesis text, so there is nothing to recover.
  EXPECT_TRUE(recovered_editor_texts(a).empty());
}

// A workspace of the first format, where two devices each created an editor: one text is shown,
// the other is a saved query until it is removed, and nothing else changes.
TEST(DocEditor, OlderWorkspaceWithTwoEditorTextsKeepsBoth) {
  // mkdtemp fills in the X's in place, giving each run its own directory.
  char tmpl[] = "/tmp/doc-read-legacy-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl, dir = root / "workspace";
  // The fixture is copied so the store's writes never touch the checked-in files.
  std::filesystem::copy(std::filesystem::path(DBC_SOURCE_DIR) / "platform/tests/doc_fixtures/v1_workspace", dir);
  vesk_doc::OpenOptions options;
  options.state_dir = root / "state";
  // The store is opened with the same genesis that the editor and list lookups use.
  options.genesis = workspace_genesis();
  std::string recovered_id;
  {
    // This store is destroyed at the end of the block, before the second open below reads back
    // what was written through it.
    auto store = *vesk_doc::persist::open(dir, options);
    Document& doc = store->doc();
    EXPECT_EQ(read_editor_text(doc), "select 1; -- é€😀");
    auto queries = read_saved_queries(doc);
    ASSERT_EQ(queries.size(), 1u);  // "One" was removed before; the recovered text is listed
    EXPECT_EQ(queries[0].name, kRecoveredEditorTextName);
    EXPECT_EQ(queries[0].sql, "SELECT 'typed on b';");
    recovered_id = queries[0].id.to_string();
    // The recovered text keeps the same id across reads, unlike a connection without a usable id.
    EXPECT_EQ(read_saved_queries(doc), queries);  // the same id at every read
    EXPECT_EQ(read_connections(doc).size(), 2u);
    // Typing goes into the shown text.
    ASSERT_TRUE(set_editor_text(doc, "select 2;"));
    EXPECT_EQ(read_editor_text(doc), "select 2;");
    // Removing the recovered text stores its removal like any saved query's.
    ASSERT_TRUE(dismiss_recovered_text(doc, recovered_id));
    EXPECT_TRUE(read_saved_queries(doc).empty());
    // An id that names no recovered text is refused with false.
    EXPECT_EQ(dismiss_recovered_text(doc, "00000000-0000-4000-8000-000000000000"), false);
  }
  auto store = *vesk_doc::persist::open(dir, options);
  EXPECT_EQ(read_editor_text(store->doc()), "select 2;");
  EXPECT_TRUE(read_saved_queries(store->doc()).empty());
  // Removes the temporary tree, including the copy and the state directory.
  std::filesystem::remove_all(root);
}

TEST(DocEditor, SetEditorTextEditsInPlace) {
  Document doc;
  ASSERT_TRUE(set_editor_text(doc, "SELECT 1;").has_value());
  ObjId text = editor_text_object(doc);
  ASSERT_TRUE(set_editor_text(doc, "SELECT 12;\n-- é").has_value());
  EXPECT_EQ(read_editor_text(doc), "SELECT 12;\n-- é");
  // Setting the text edits the existing object instead of replacing it.
  EXPECT_EQ(editor_text_object(doc), text);

  // A collaborator's concurrent edit elsewhere in the text survives the merge.
  Document peer(vesk_doc::ActorId::random());
  peer.merge(doc);
  ASSERT_TRUE(set_editor_text(peer, "-- peer\nSELECT 12;\n-- é").has_value());
  ASSERT_TRUE(set_editor_text(doc, "SELECT 12;\n-- é!").has_value());
  doc.merge(peer);
  // The peer's line inserted at the start and doc's "!" at the end both survive, because each side
  // edited the text in place.
  EXPECT_EQ(read_editor_text(doc), "-- peer\nSELECT 12;\n-- é!");

  // "\xff" alone is not valid UTF-8, so the call returns no value and the text is left as it was.
  EXPECT_FALSE(set_editor_text(doc, std::string("\xff")).has_value());
  EXPECT_EQ(read_editor_text(doc), "-- peer\nSELECT 12;\n-- é!");
}

// Two devices that each created the connections list before seeing the other's: after the
// merge both lists' records are read, in the same order on both devices.
TEST(DocRead, ConcurrentlyCreatedListsAreAllRead) {
  Document a;
  Document b;
  full_connection(a, connections(a), kId);
  full_connection(b, connections(b), "1c2d3e4f-0000-4000-8000-000000000001");
  a.merge(b);
  b.merge(a);
  auto from_a = read_connections(a);
  auto from_b = read_connections(b);
  ASSERT_EQ(from_a.size(), 2u);
  EXPECT_EQ(from_a, from_b);
  // After the merge, find_record_in reaches the record from b's list through a.
  ASSERT_TRUE(find_record_in(a, "connections", "1c2d3e4f-0000-4000-8000-000000000001").has_value());
}

}  // namespace
}  // namespace db_client
