// The action platform layer: registry, dispatch into the document, transport journal, labels.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vesk_actions/context.h"
#include "vesk_actions/dispatch.h"
#include "vesk_actions/registry.h"

namespace vesk_actions {
namespace {

using vesk_doc::Document;

// Puts "key" = payload text at the root; payload "fail" writes once and then refuses.
class PutBehavior : public ActionBehavior {
 public:
  PutBehavior(std::string value, bool local) : value_(std::move(value)), local_(local) {}
  // The write comes before the "fail" check, so a refused apply leaves a partial write behind. The
  // Failures test uses this to show that dispatch seals that write instead of leaving it pending.
  std::expected<void, std::string> apply(Document& doc) const override {
    if (auto r = doc.put(vesk_doc::ROOT, "key", value_); !r) return r;
    if (value_ == "fail") return std::unexpected(std::string("refused"));
    return {};
  }
  std::string describe() const override { return "put " + value_; }
  // When true, dispatch applies the action without handing it to the transport, as the
  // "test.local" case shows.
  bool local_only() const override { return local_; }

 private:
  std::string value_;
  bool local_;
};

// Test decoder. "throw" raises, to show that dispatch turns decoder exceptions into errors. An
// empty payload gives a decode error. Any other payload becomes a PutBehavior carrying that
// payload and the local flag.
ActionDecoder put_decoder(bool local) {
  return [local](std::string_view payload) -> std::expected<std::unique_ptr<ActionBehavior>, ActionError> {
    if (payload == "throw") throw std::runtime_error("decoder blew up");
    if (payload.empty()) return std::unexpected(ActionError::decode("test.put", "empty payload"));
    return std::make_unique<PutBehavior>(std::string(payload), local);
  };
}

// Registration refuses a second decoder for a kind, an empty kind name and an empty decoder, so
// only the first "test.put" is listed.
TEST(ActionsRegistry, RegistersEachKindOnce) {
  ActionRegistry registry;
  EXPECT_TRUE(registry.register_kind("test.put", put_decoder(false)).has_value());
  EXPECT_FALSE(registry.register_kind("test.put", put_decoder(false)).has_value());
  EXPECT_FALSE(registry.register_kind("", put_decoder(false)).has_value());
  EXPECT_FALSE(registry.register_kind("test.none", ActionDecoder{}).has_value());
  EXPECT_EQ(registry.kinds(), std::vector<std::string>{"test.put"});
}

TEST(ActionsRegistry, DispatchAppliesOnceAsOneChangeAndReplicates) {
  ActionRegistry registry;
  ASSERT_TRUE(registry.register_kind("test.put", put_decoder(false)).has_value());
  ASSERT_TRUE(registry.register_kind("test.local", put_decoder(true)).has_value());
  Document doc;
  // The journal holds at most 2 entries: after puts a, b and c it keeps b and c, while
  // replicated() goes on counting to 3.
  LocalTransport transport(2);

  auto r = dispatch_by(registry, doc, {"test.put", "a"}, transport);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(doc.get(vesk_doc::ROOT, "key"), vesk_doc::Value(std::string("a")));
  EXPECT_EQ(r->description, "put a");
  EXPECT_EQ(r->context.actor, doc.actor());
  // One dispatch yields exactly one committed change with nothing pending.
  EXPECT_TRUE(r->changed_document());
  EXPECT_FALSE(doc.has_pending());
  EXPECT_EQ(doc.changes().size(), 1u);

  ASSERT_TRUE(dispatch_by(registry, doc, {"test.put", "b"}, transport).has_value());
  ASSERT_TRUE(dispatch_by(registry, doc, {"test.put", "c"}, transport).has_value());
  EXPECT_EQ(transport.replicated(), 3u);
  ASSERT_EQ(transport.journal().size(), 2u);  // bounded
  EXPECT_EQ(transport.journal().front().action.payload, "b");

  ASSERT_TRUE(dispatch_by(registry, doc, {"test.local", "d"}, transport).has_value());
  EXPECT_EQ(transport.replicated(), 3u);  // local-only: applied, not replicated
  EXPECT_EQ(doc.get(vesk_doc::ROOT, "key"), vesk_doc::Value(std::string("d")));
}

TEST(ActionsRegistry, Failures) {
  ActionRegistry registry;
  ASSERT_TRUE(registry.register_kind("test.put", put_decoder(false)).has_value());
  Document doc;
  LocalTransport transport;
  auto heads = doc.heads();

  auto unknown = dispatch_by(registry, doc, {"test.other", "a"}, transport);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, ActionError::Code::UnknownKind);
  // The display text names the missing kind, so callers can show it to the user as it is.
  EXPECT_EQ(unknown.error().display(), "no action of kind test.other is registered");

  auto bad = dispatch_by(registry, doc, {"test.put", ""}, transport);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "cannot decode test.put: empty payload");

  auto thrown = dispatch_by(registry, doc, {"test.put", "throw"}, transport);
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message, "decoder blew up");
  // Decode failures and decoder exceptions happen before apply, so the document's heads have not
  // moved.
  EXPECT_EQ(doc.heads(), heads);

  auto refused = dispatch_by(registry, doc, {"test.put", "fail"}, transport);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ActionError::Code::Apply);
  EXPECT_EQ(refused.error().message, "refused");
  // A refused apply is never replicated, even though it wrote to the document.
  EXPECT_EQ(transport.replicated(), 0u);
  EXPECT_FALSE(doc.has_pending());  // the partial write is sealed, not left for the next change
}

// Splits on case changes, underscores, dots and dashes. All-caps runs such as HTTP and SQL are
// kept whole, only the first word is capitalised, and a single letter or an empty string is
// returned as it is.
TEST(ActionsContext, HumanizeAndLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"RenameConnection", "Rename connection"}, {"AddConnection", "Add connection"},
      {"save_query", "Save query"},              {"db-client.action", "Db client action"},
      {"HTTPHeader", "HTTP header"},             {"runSQL", "Run SQL"},
      {"X", "X"},                                {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(humanize_identifier(in), out) << in;

  // The label comes from the single top-level key of a JSON object payload. Trailing text, an
  // empty object or a non-object all fall back to "Update".
  EXPECT_EQ(label_for({"k", R"({"SaveQuery":{"id":"x"}})"}), "Save query");
  EXPECT_EQ(label_for({"k", R"({"SaveQuery":1} trailing)"}), "Update");
  EXPECT_EQ(label_for({"k", R"({})"}), "Update");
  EXPECT_EQ(label_for({"k", R"("SaveQuery")"}), "Update");

  ActionContext context{"org.example", "Example", "Label", std::nullopt};
  Document doc;
  // enriched_by returns a copy with the actor filled in; the context it was called on keeps an
  // empty actor.
  EXPECT_EQ(context.enriched_by(doc.actor()).actor, doc.actor());
  EXPECT_FALSE(context.actor.has_value());
}

}  // namespace
}  // namespace vesk_actions
