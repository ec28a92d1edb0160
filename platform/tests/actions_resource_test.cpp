// Resources and action specs: action addresses that survive any characters, specs that resolve
// to the action they run (or refuse with their reason), and the kind check on closures.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vesk_actions/resource.h"

namespace vesk_actions {
namespace {

// Every case must survive encode and decode unchanged, including resource or action text
// containing '/', '#', '%', spaces and non-ASCII characters.
TEST(ActionAddress, RoundTripsAnyResourceAndActionText) {
  const ActionAddress cases[] = {
      {"database", "query"},
      {"relation/0b5c/a/b/tracks", "browse"},  // a schema named "a/b"
      {"connection:1f2e", "rename"},
      {"schema/c/50%#off", "focus"},
      {"schema/c/%23", "a#b%25"},
      {"column/c/s/t/ spaced name ", "browse"},
      {"schema/c/é ü 中", "focus"},
  };
  for (const auto& address : cases) {
    auto text = address.encode();
    auto back = ActionAddress::decode(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    EXPECT_EQ(*back, address) << text;
  }
  // Different addresses never share an encoding, even where a naive join would.
  EXPECT_NE((ActionAddress{"a#b", "c"}.encode()), (ActionAddress{"a", "b#c"}.encode()));
  // Text with no special characters passes through unescaped, and a single '#' joins resource to
  // action.
  EXPECT_EQ((ActionAddress{"relation/c/s/t", "browse"}.encode()), "relation/c/s/t#browse");
}

TEST(ActionAddress, RefusesMalformedText) {
  // Refused in turn: empty text, no '#', an empty side, a second '#', a truncated percent escape,
  // a non-hex escape, and a lone trailing '%'.
  for (std::string_view bad : {"", "database", "#query", "database#", "a#b#c", "a%2#b", "a%zz#b", "a#b%"}) {
    EXPECT_FALSE(ActionAddress::decode(bad).has_value()) << bad;
  }
}

TEST(ActionSpec, ResolvesToItsActionOrItsClosureAnswer) {
  // A spec built with a fixed action resolves to that action whatever the arguments are.
  ActionSpec fixed("connect", "Connect", {"app.operation", R"({"Connect":{}})"});
  auto a = fixed.resolve({});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->payload, R"({"Connect":{}})");

  ActionSpec rename("rename", "Rename");
  rename.with_parameter("Connection name", "Local").with_execution([](const ActionArgs& args) {
    return std::expected<EncodedAction, std::string>(
        EncodedAction{"app.action", std::string(args.text(kValueArgument).value_or("<none>"))});
  });
  EXPECT_EQ(rename.resolve(ActionArgs::with_value("Reports"))->payload, "Reports");
  EXPECT_EQ(rename.resolve({})->payload, "<none>");
  EXPECT_EQ(rename.parameter->suggested_text, "Local");
}

TEST(ActionSpec, RefusesWhenUnavailableEmptyOrFailing) {
  ActionSpec query("query", "Run SQL", {"app.operation", "{}"});
  // An unavailable spec refuses with its human-readable message, not its code, and reports itself
  // unavailable.
  query.unavailable_because("not_connected", "Open a saved connection before running SQL");
  auto refused = query.resolve({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Open a saved connection before running SQL");
  EXPECT_FALSE(query.available());

  // A spec with neither a fixed action nor a closure has nothing to resolve to.
  EXPECT_FALSE(ActionSpec("nothing", "Nothing").resolve({}).has_value());

  // A throwing closure is caught, and its message appears somewhere inside the error text.
  ActionSpec throws("boom", "Boom");
  throws.with_execution([](const ActionArgs&) -> std::expected<EncodedAction, std::string> {
    throw std::runtime_error("closure blew up");
  });
  auto thrown = throws.resolve({});
  ASSERT_FALSE(thrown.has_value());
  EXPECT_NE(thrown.error().find("closure blew up"), std::string::npos);

  ActionSpec kindless("kindless", "Kindless");
  // A closure that returns an action with an empty kind is refused.
  kindless.with_execution([](const ActionArgs&) { return std::expected<EncodedAction, std::string>(EncodedAction{}); });
  EXPECT_FALSE(kindless.resolve({}).has_value());
}

TEST(ActionSpec, EffectsAndLookupByIdOnTheResource) {
  EXPECT_EQ(ActionEffects::reveal(), (ActionEffects{true, true, false}));
  EXPECT_EQ(ActionEffects::command(), (ActionEffects{false, false, true}));
  Resource r{"connection:x", "database.connection", "Local", {}};
  r.actions.emplace_back("connect", "Connect").with_effects(ActionEffects::command());
  r.actions.emplace_back("remove", "Remove saved connection").destructive();
  // action() looks a spec up by id and returns null for an id that is not present.
  ASSERT_NE(r.action("remove"), nullptr);
  EXPECT_TRUE(r.action("remove")->is_destructive);
  EXPECT_FALSE(r.action("connect")->is_destructive);
  EXPECT_EQ(r.action("rename"), nullptr);
}

TEST(EnforceOperationType, PassesTheExpectedKindOnly) {
  EXPECT_TRUE(enforce_operation_type({"db.operation", "{}"}, "db.operation").has_value());
  auto wrong = enforce_operation_type({"db.action", "{}"}, "db.operation");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "expected an action of kind db.operation, got db.action");
  // An empty action, with no kind at all, is refused as well.
  EXPECT_FALSE(enforce_operation_type({}, "db.operation").has_value());
}

}  // namespace
}  // namespace vesk_actions
