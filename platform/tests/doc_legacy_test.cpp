// Workspaces written by earlier versions of the store must keep loading with the same content.
// The fixtures were written by the first released store: three logs, two of whose writers
// created the editor and a connection list before seeing each other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "doc_test_util.h"
#include "vesk_doc/persist.h"

using namespace vesk_doc;
using vesk_doc::testing::dump;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(DBC_SOURCE_DIR) / "platform/tests/doc_fixtures";

const std::string v1_content =
    "{connections:[{database:s\"app\"|,engine:s\"postgres\"|,file_path:s\"\"|,host:s\"localhost\"|,"
    "id:s\"7f1c2a9e-3b4d-4e5f-8a6b-1c2d3e4f5a6b\"|,name:s\"Local PostgreSQL\"|,port:i5432|,removed:false|,"
    "user:s\"me\"|,},]|[{engine:s\"sqlite\"|,file_path:s\"/tmp/sample.db\"|,"
    "id:s\"99999999-8888-4777-8666-555544443333\"|,name:s\"Sample\"|,port:i0|,removed:false|,},]|,"
    "editor:{sql:'SELECT 'typed on b';'|,}|{sql:'select 1; -- é€😀'|,}|,"
    "saved_queries:[{id:s\"0a0b0c0d-1111-4222-8333-444455556666\"|,name:s\"One\"|,removed:true|,"
    "sql:s\"SELECT 1;\"|,},]|,}";

TEST(DocLegacy, FirstFormatWorkspaceLoadsUnchanged) {
  char tmpl[] = "/tmp/vesk-doc-legacy-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = fs::path(tmpl) / "workspace";
  fs::copy(fixtures / "v1_workspace", dir);
  {
    OpenOptions options;
    options.state_dir = fs::path(tmpl) / "state";  // never the user's
    auto store = persist::open(dir, options);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(dump((*store)->doc()), v1_content);
    EXPECT_EQ((*store)->doc().changes().size(), 17u);
    EXPECT_EQ((*store)->load_report().damaged_logs, 0u);
  }
  fs::remove_all(tmpl);
}

TEST(DocLegacy, FirstFormatSavedDocumentLoadsUnchanged) {
  std::ifstream in(fixtures / "v1_saved_document.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto doc = Document::load({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(dump(*doc), v1_content);
}

}  // namespace
