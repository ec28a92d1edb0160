// Completion at the cursor from a catalogue in memory: what each place in a statement offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "completion/completion.h"

namespace db_client {
namespace {

// Builds a table whose columns all get the type "int"; view sets is_view, which shows up as the
// View completion kind.
TableStructure table(std::string name, std::vector<std::string> columns, bool view = false) {
  TableStructure t;
  t.name = std::move(name);
  t.is_view = view;
  for (auto& c : columns) t.columns.push_back({std::move(c), "int"});
  return t;
}

// Two schemas both hold a table named orders, and "Mixed Case" has a space in its name and a
// column named like a keyword, which tests qualification and quoting.
Catalog shop() {
  Catalog c;
  c.schemas.push_back({"public",
                       {table("orders", {"id", "customer_id", "total", "ordered_at"}),
                        table("customers", {"id", "name", "email"}), table("order_totals", {"day", "sum"}, true),
                        table("Mixed Case", {"Weird Col", "select"})}});
  c.schemas.push_back({"audit", {table("events", {"id", "what"}), table("orders", {"audit_id"})}});
  return c;
}

// The labels, in order, with "|" in the text marking the cursor.
std::vector<std::string> labels(const CompletionCatalogue& catalogue, std::string text, std::size_t limit = 100) {
  // The cursor is the byte offset of '|' before it is removed; a text without '|' makes erase
  // throw std::out_of_range.
  const std::size_t cursor = text.find('|');
  text.erase(cursor, 1);
  std::vector<std::string> out;
  for (const auto& item : complete(text, cursor, catalogue).items) {
    // limit lets a case check only the first labels, such as the column that ranks before the
    // keywords.
    if (out.size() == limit) break;
    out.push_back(item.label);
  }
  return out;
}

TEST(CompletionTest, EachPlaceOffersWhatCanStandThere) {
  const CompletionCatalogue pg(shop(), SqlDialect::PostgreSQL);
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V expected;
    std::size_t limit = 100;
  } cases[] = {
      {"select o.| from orders o", {"id", "customer_id", "total", "ordered_at"}},
      {"select o.c| from orders AS o", {"customer_id"}},
      {"SELECT c.| FROM orders o JOIN customers c ON c.id = o.customer_id", {"id", "name", "email"}},
      {"SELECT orders.to| FROM orders", {"total"}},
      {"SELECT a.| FROM audit.orders a", {"audit_id"}},
      {"SELECT * FROM audit.|", {"events", "orders"}},
      {"SELECT * FROM ord|", {"order_totals", "orders", "orders"}},
      {"SELECT * FROM orders, cust|", {"customers"}},
      {"SELECT * FROM orders o WHERE o.total > 1 AND na|", {"NATURAL"}},
      {"SELECT * FROM customers WHERE na|", {"name"}, 1},  // a named relation's column before keywords
      {"SELECT em| FROM customers", {"email"}},
      {"sel|", {"SELECT"}},
      {"SELECT 1; upd|", {"UPDATE"}},
      {"SELECT c.| FROM orders c; SELECT * FROM customers c", {"id", "customer_id", "total", "ordered_at"}},
      {"SELECT * FROM orders c; SELECT c.| FROM customers c; SELECT 1", {"id", "name", "email"}},
      {"SELECT cou| FROM t", {"count"}},
      {"SELECT 'o.|' FROM orders o", {}},
      {"SELECT 1 -- o.|\nFROM orders o", {}},
      {"SELECT \"Mixed Case\".| FROM \"Mixed Case\"", {"Weird Col", "select"}},
      {"SELECT x.| FROM nowhere x", {}},
  };
  // An empty expectation means no completion: inside a string literal, inside a comment, or after
  // the alias of a table the catalogue lacks.
  for (const auto& c : cases) {
    EXPECT_EQ(labels(pg, c.text, c.limit), c.expected) << c.text;
  }
}

TEST(CompletionTest, ReplacesTheWholeWordAndQuotesWhereTheServerNeedsIt) {
  const CompletionCatalogue pg(shop(), SqlDialect::PostgreSQL);
  const std::string text = "SELECT * FROM ordXYZ";
  // "SELECT * FROM " is 14 characters, so the word starts at 14; the replaced range runs to 20,
  // the end of "ordXYZ", not to the cursor at 17.
  const auto result = complete(text, 17, pg);  // the cursor after "ord"
  EXPECT_EQ(result.replace_begin, 14u);
  EXPECT_EQ(result.replace_end, 20u);
  const auto find = [](const Completion& c, std::string_view label, std::string_view detail) {
    for (const auto& item : c.items)
      if (item.label == label && item.detail == detail) return item;
    return CompletionItem{};
  };
  EXPECT_EQ(find(result, "orders", "audit").insert, "audit.orders") << "outside the search path: qualified";
  EXPECT_EQ(find(result, "orders", "public").insert, "orders");
  EXPECT_EQ(find(result, "order_totals", "public").kind, CompletionKind::View);
  // Offset 9 is just after "m.", so only the aliased table's two columns come back, each quoted:
  // one for its space, one because select is a keyword.
  const auto cols = complete("SELECT m. FROM \"Mixed Case\" m", 9, pg);
  ASSERT_EQ(cols.items.size(), 2u);
  EXPECT_EQ(cols.items[0].insert, "\"Weird Col\"");
  EXPECT_EQ(cols.items[1].insert, "\"select\"") << "a keyword as a name is quoted";
  Catalog upper;
  upper.schemas.push_back({"public", {table("Orders", {"Total"})}});
  EXPECT_EQ(complete("SELECT * FROM Ord", 17, CompletionCatalogue(upper, SqlDialect::PostgreSQL)).items.at(0).insert,
            "\"Orders\"")
      << "PostgreSQL folds bare names to lower case";
  // MySQL keeps the case of names, so the same table is inserted bare.
  EXPECT_EQ(complete("SELECT * FROM Ord", 17, CompletionCatalogue(upper, SqlDialect::MySQL)).items.at(0).insert, "Orders");
  // With the cursor at 11, just after the dot, the backquoted alias `x` still resolves to Orders.
  EXPECT_EQ(complete("SELECT `x`. FROM `Orders` `x`", 11, CompletionCatalogue(upper, SqlDialect::MySQL)).items.at(0).label,
            "Total");
}

TEST(CompletionTest, KeywordsFollowTheCaseTypedAndTheDialect) {
  const CompletionCatalogue my(Catalog{}, SqlDialect::MySQL);
  const CompletionCatalogue lite(Catalog{}, SqlDialect::SQLite);
  EXPECT_EQ(labels(my, "sho|"), (std::vector<std::string>{"SHOW"}));
  EXPECT_EQ(complete("sho", 3, my).items.at(0).insert, "show");
  EXPECT_EQ(complete("Sho", 3, my).items.at(0).insert, "SHOW");
  EXPECT_EQ(labels(lite, "sho|"), (std::vector<std::string>{}));
  EXPECT_EQ(labels(lite, "prag|"), (std::vector<std::string>{"PRAGMA"}));
}

}  // namespace
}  // namespace db_client
