// Payload encodings of DbAction and DbClientOperation: the exact compact form written, and the
// strict reader's accepted and refused inputs.
#include <gtest/gtest.h>

#include <span>

#include "actions/encoding.h"

namespace db_client {
namespace {

using namespace db_action;
using namespace db_operation;

TEST(ActionsCodec, EncodesCompactExternallyTaggedJson) {
  struct Case {
    DbAction action;
    const char* payload;
  } cases[] = {
      {AddConnection{"i", "Local", "postgres", "localhost", 5432, "db", "me", ""},
       R"({"AddConnection":{"id":"i","name":"Local","engine":"postgres","host":"localhost","port":5432,"database":"db","user":"me","file_path":""}})"},
      {RemoveConnection{"i"}, R"({"RemoveConnection":{"id":"i"}})"},
      {RenameConnection{"i", "Reports"}, R"({"RenameConnection":{"id":"i","name":"Reports"}})"},
      {SaveQuery{"i", "q\"1\"", "SELECT 1\n\tFROM t -- \\ é\x01"},
       "{\"SaveQuery\":{\"id\":\"i\",\"name\":\"q\\\"1\\\"\",\"sql\":\"SELECT 1\\n\\tFROM t -- \\\\ \xc3\xa9\\u0001\"}}"},
      {RemoveQuery{"i"}, R"({"RemoveQuery":{"id":"i"}})"},
  };
  for (const auto& c : cases) {
    auto encoded = encode_action(c.action);
    EXPECT_EQ(encoded.kind, "db_client.action");
    EXPECT_EQ(encoded.payload, c.payload);
    // Decoding what was encoded must give back an equal action, so every row is also a round trip.
    auto back = decode_action(encoded.payload);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.action);
  }
}

TEST(ActionsCodec, OperationsRoundTrip) {
  // ShowResult uses the largest 64-bit unsigned value, so the generation must keep its full range
  // through the encoding.
  const DbClientOperation operations[] = {
      FocusCatalog{"c", std::nullopt},
      FocusCatalog{"c", "public"},
      ShowResult{"c", 18446744073709551615ull},
      RunHistory{"c", 7},
      RunQuery{"c", "SELECT \"x\"\r\n"},
      Connect{"c"},
      BrowseTable{"c", "main", "tracks"},
      ExportCsv{"c", 0},
  };
  for (const auto& op : operations) {
    auto encoded = encode_operation(op);
    EXPECT_EQ(encoded.kind, "db_client.operation");
    auto back = decode_operation(encoded.payload);
    ASSERT_TRUE(back.has_value()) << encoded.payload << ": " << back.error();
    EXPECT_EQ(*back, op);
  }
  // An absent schema is written as an explicit null, not left out.
  EXPECT_EQ(encode_operation(FocusCatalog{"c", std::nullopt}).payload,
            R"({"FocusCatalog":{"connection_id":"c","schema":null}})");
  EXPECT_EQ(encode_operation(ShowResult{"c", 3}).payload, R"({"ShowResult":{"connection_id":"c","result_generation":3}})");
}

// One variant in both field forms: the object form (which is also what encoding writes) and the
// array form, each against the value it must give.
template <class Value>
struct BothForms {
  const char* object;
  const char* array;
  Value value;
};

// Each form must decode to the row's value, and encoding that value must reproduce the object form
// exactly. The first payload that fails to decode ends the helper through its ASSERT.
template <class Value, class Decode, class Encode>
void expect_both_forms(std::span<const BothForms<Value>> cases, Decode decode, Encode encode) {
  for (const auto& c : cases) {
    for (const char* payload : {c.object, c.array}) {
      auto decoded = decode(payload);
      ASSERT_TRUE(decoded.has_value()) << payload << ": " << decoded.error();
      EXPECT_EQ(*decoded, c.value) << payload;
    }
    EXPECT_EQ(encode(c.value).payload, c.object);
  }
}

// Every variant of both unions. The array form pins the declared field order, which a round trip
// through the object form alone would not notice.
TEST(ActionsCodec, EveryVariantDecodesFromBothFieldForms) {
  const BothForms<DbAction> actions[] = {
      {R"({"AddConnection":{"id":"i","name":"n","engine":"mysql","host":"h","port":3307,"database":"d","user":"u","file_path":"f"}})",
       R"({"AddConnection":["i","n","mysql","h",3307,"d","u","f"]})",
       AddConnection{"i", "n", "mysql", "h", 3307, "d", "u", "f"}},
      {R"({"RemoveConnection":{"id":"i"}})", R"({"RemoveConnection":["i"]})", RemoveConnection{"i"}},
      {R"({"RenameConnection":{"id":"i","name":"n"}})", R"({"RenameConnection":["i","n"]})", RenameConnection{"i", "n"}},
      {R"({"SaveQuery":{"id":"i","name":"n","sql":"s"}})", R"({"SaveQuery":["i","n","s"]})", SaveQuery{"i", "n", "s"}},
      {R"({"RemoveQuery":{"id":"i"}})", R"({"RemoveQuery":["i"]})", RemoveQuery{"i"}},
  };
  // Value is spelled out because a C array cannot deduce to std::span<const BothForms<Value>>; the
  // conversion only happens once Value is known.
  expect_both_forms<DbAction>(actions, decode_action, encode_action);

  // FocusCatalog has two rows, so both a string schema and a null schema are checked in each form.
  const BothForms<DbClientOperation> operations[] = {
      {R"({"FocusCatalog":{"connection_id":"c","schema":"s"}})", R"({"FocusCatalog":["c","s"]})", FocusCatalog{"c", "s"}},
      {R"({"FocusCatalog":{"connection_id":"c","schema":null}})", R"({"FocusCatalog":["c",null]})",
       FocusCatalog{"c", std::nullopt}},
      {R"({"ShowResult":{"connection_id":"c","result_generation":9}})", R"({"ShowResult":["c",9]})", ShowResult{"c", 9}},
      {R"({"RunHistory":{"connection_id":"c","generation":4}})", R"({"RunHistory":["c",4]})", RunHistory{"c", 4}},
      {R"({"RunQuery":{"connection_id":"c","sql":"s"}})", R"({"RunQuery":["c","s"]})", RunQuery{"c", "s"}},
      {R"({"Connect":{"connection_id":"c"}})", R"({"Connect":["c"]})", Connect{"c"}},
      {R"({"BrowseTable":{"connection_id":"c","schema":"s","table":"t"}})", R"({"BrowseTable":["c","s","t"]})",
       BrowseTable{"c", "s", "t"}},
      {R"({"ExportCsv":{"connection_id":"c","result_generation":2}})", R"({"ExportCsv":["c",2]})", ExportCsv{"c", 2}},
  };
  expect_both_forms<DbClientOperation>(operations, decode_operation, encode_operation);
}

TEST(ActionsCodec, InvalidUtf8IsReplacedSoThePayloadStillDecodes) {
  // The literal is split so the hex escapes stop before b and c, which are hex digits themselves.
  // It holds one lone invalid byte and one invalid three-byte run. The expected name shows one
  // replacement sequence for the first and three for the second, so encoding substitutes them
  // rather than writing a payload the reader refuses.
  auto encoded = encode_action(RenameConnection{"i", std::string("a\xff" "b\xed\xa0\x80" "c")});
  auto back = decode_action(encoded.payload);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::get<RenameConnection>(*back).name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c");
}

// Unknown fields are skipped even when repeated and nested. A known field that is missing,
// repeated or of the wrong type is refused, as is an array of the wrong length. The top level must
// be an object with exactly one member and nothing after it. A raw invalid byte in the input is a
// parse error, unlike encoding, which replaces such bytes.
TEST(ActionsCodec, ActionDecodingCases) {
  struct Case {
    const char* payload;
    bool ok;
    // Only searched for when the row is refused; accepted rows leave it empty.
    const char* error_part;  // a piece of the error text when refused
  } cases[] = {
      {R"({"RemoveQuery":{"id":"x","extra":1}})", true, ""},
      {R"({"RemoveQuery":{"id":"x","extra":1,"extra":[{"deep":null}]}})", true, ""},
      {R"(  {"RemoveQuery" : {"id":"x"}}  )", true, ""},
      {R"({"RemoveQuery":["x"]})", true, ""},
      {R"({"RemoveQuery":{}})", false, "missing field \"id\""},
      {R"({"RemoveQuery":{"id":"a","id":"b"}})", false, "duplicate field \"id\""},
      {R"({"RemoveQuery":[]})", false, "invalid length 0"},
      {R"({"RemoveQuery":["x","y"]})", false, "invalid length 2"},
      {R"({"RemoveQuery":{"id":5}})", false, "invalid type"},
      {R"({"RemoveQuery":"x"})", false, "invalid type"},
      {R"({"RemoveQuery":null})", false, "invalid type"},
      {R"("RemoveQuery")", false, "invalid type"},
      {R"({"DropTable":{"id":"x"}})", false, "unknown variant \"DropTable\""},
      {R"({"RemoveQuery":{"id":"x"},"RemoveConnection":{"id":"x"}})", false, "exactly one member"},
      {R"({})", false, "exactly one member"},
      {R"([])", false, "invalid type"},
      {R"({"RemoveQuery":{"id":"x"}} x)", false, "parse error"},
      {R"({"RemoveQuery":{"id":"x"}}{})", false, "parse error"},
      {R"({"RemoveQuery":{"id":"x"})", false, "parse error"},
      {"", false, "parse error"},
      {"{\"RemoveQuery\":{\"id\":\"\xff\"}}", false, "parse error"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":70000,"database":"d","user":"u","file_path":""}})", true, ""},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":4294967295,"database":"d","user":"u","file_path":""}})", true, ""},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":4294967296,"database":"d","user":"u","file_path":""}})", false, "out of range"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":-1,"database":"d","user":"u","file_path":""}})", false, "negative"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":5432.0,"database":"d","user":"u","file_path":""}})", false, "invalid type"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":"5432","database":"d","user":"u","file_path":""}})", false, "invalid type"},
      {R"({"AddConnection":["i","n","postgres","h",5432,"d","u"]})", false, "invalid length 7"},
      {R"({"AddConnection":["i","n","postgres","h",5432,"d","u",""]})", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto decoded = decode_action(c.payload);
    EXPECT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error());
    if (!decoded) {
      EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
    }
  }
  // Row 21 is the port 70000 row, so this index moves if rows are added above it. The port reader
  // accepts values up to 4294967295, beyond any real port, and refuses 4294967296, negatives,
  // 5432.0 and the string "5432".
  EXPECT_EQ(std::get<AddConnection>(*decode_action(cases[21].payload)).port, 70000u);
}

TEST(ActionsCodec, OperationDecodingCases) {
  // A schema missing from the object form decodes as nullopt, the same as an explicit null. Object
  // fields may come in any order.
  EXPECT_EQ(*decode_operation(R"({"FocusCatalog":{"connection_id":"c","schema":null}})"),
            DbClientOperation(FocusCatalog{"c", std::nullopt}));
  EXPECT_EQ(*decode_operation(R"({"FocusCatalog":{"connection_id":"c"}})"),
            DbClientOperation(FocusCatalog{"c", std::nullopt}));
  EXPECT_EQ(*decode_operation(R"({"RunQuery":["c","SELECT 1"]})"), DbClientOperation(RunQuery{"c", "SELECT 1"}));
  EXPECT_EQ(*decode_operation(R"({"RunQuery":{"sql":"SELECT 1","connection_id":"c"}})"),
            DbClientOperation(RunQuery{"c", "SELECT 1"}));
  // The largest 64-bit unsigned generation is accepted; one more is among the refused payloads
  // below.
  EXPECT_EQ(*decode_operation(R"({"ShowResult":{"connection_id":"c","result_generation":18446744073709551615}})"),
            DbClientOperation(ShowResult{"c", 18446744073709551615ull}));

  // Refused are: a missing connection id, a non-string schema, and an array form one element
  // short, since array form needs the optional schema too. So are a bare variant name, trailing
  // text, a generation past 64 bits, a negative generation and an action variant.
  const char* refused[] = {
      R"({"FocusCatalog":{"schema":"s"}})",
      R"({"FocusCatalog":{"connection_id":"c","schema":1}})",
      R"({"FocusCatalog":["c"]})",
      R"("Connect")",
      R"({"Connect":{"connection_id":"c"}} x)",
      R"({"ShowResult":{"connection_id":"c","result_generation":18446744073709551616}})",
      R"({"RunHistory":{"connection_id":"c","generation":-3}})",
      R"({"AddConnection":{"id":"i"}})",  // an action variant is not an operation
  };
  for (const char* payload : refused) EXPECT_FALSE(decode_operation(payload).has_value()) << payload;
}

TEST(ActionsCodec, NestingIsLimited) {
  auto nested = [](int levels) {
    // levels counts every object and array, the outer payload object included.
    std::string inner = std::string(static_cast<std::size_t>(levels - 2), '[') + std::string(static_cast<std::size_t>(levels - 2), ']');
    return R"({"RemoveQuery":{"id":"x","extra":)" + inner + "}}";
  };
  EXPECT_TRUE(decode_action(nested(128)).has_value()) << decode_action(nested(128)).error();
  // One level past the limit is refused, and the error names the 128-level limit.
  auto deep = decode_action(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().find("128"), std::string::npos);
  // Far deeper input is refused without exhausting the stack.
  EXPECT_FALSE(decode_action(std::string(100000, '[')).has_value());
}

}  // namespace
}  // namespace db_client
