// Every kind of semantic id reads back what built it, and ids of other kinds or malformed ids
// read as nothing.
#include "app/semantic_ids.h"

#include <gtest/gtest.h>

#include "vesk_ui/palette/command_palette.h"
#include "vesk_ui/semantic_id.h"

namespace db_client {
namespace {

using namespace std::string_view_literals;

TEST(SemanticIds, EveryKindRoundTrips) {
  // Keys with the characters that could be mistaken for the grammar's own.
  for (std::string_view key : {"8f1c2d4e-0000-4000-8000-000000000001"sv, ""sv, "a:b"sv, "public.x"sv, "ünï code"sv}) {
    EXPECT_EQ(ids::parse_connection(ids::connection(key)), key);
    EXPECT_EQ(ids::parse_remove_connection(ids::remove_connection(key)), key);
    EXPECT_EQ(ids::parse_schema(ids::schema(key)), key);
    EXPECT_EQ(ids::parse_modal_field(ids::modal_field(key)), key);
    EXPECT_EQ(ids::parse_modal_engine(ids::modal_engine(key)), key);
    EXPECT_EQ(ids::parse_table(ids::table(key, "t:1")), (ids::TableKey{key, "t:1"}));
    EXPECT_EQ(ids::parse_table(ids::table("s", key)), (ids::TableKey{"s", key}));
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{12}, SIZE_MAX}) {
    EXPECT_EQ(ids::parse_snippet(ids::snippet(n)), n);
    EXPECT_EQ(ids::parse_result_set(ids::result_set(n)), n);
    for (auto grid : {ids::kQueryGrid, ids::kDataGrid}) {
      EXPECT_EQ(ids::parse_grid_column(ids::grid_column(grid, n), grid), n);
      EXPECT_TRUE(ids::in_grid(ids::grid_column(grid, n), grid));
    }
    using vesk_ui::CommandPalette;
    namespace sid = vesk_ui::semantic_id;
    EXPECT_EQ(sid::parse_indexed(sid::indexed(CommandPalette::kResultPrefix, n), CommandPalette::kResultPrefix), n);
    EXPECT_EQ(sid::parse_indexed(sid::indexed(CommandPalette::kActionPrefix, n), CommandPalette::kActionPrefix), n);
  }
  for (auto tab : {WorkspaceTab::Query, WorkspaceTab::Data, WorkspaceTab::Structure})
    EXPECT_EQ(ids::parse_tab(ids::tab(tab)), tab);
  EXPECT_EQ(ids::tab(WorkspaceTab::Structure), "db.tab:structure");
  EXPECT_EQ(ids::grid_column(ids::kDataGrid, 3), "db.data-rows.column:3");
}

TEST(SemanticIds, OtherKindsAndMalformedIdsReadAsNothing) {
  // A remove button is not a connection row, nor the other way round.
  EXPECT_FALSE(ids::parse_connection(ids::remove_connection("c1")));
  EXPECT_FALSE(ids::parse_remove_connection(ids::connection("c1")));
  // A table id without the part between schema and name.
  EXPECT_FALSE(ids::parse_table("db.table:public.orders"));
  EXPECT_TRUE(ids::is_tree_row(ids::schema("public")));
  EXPECT_TRUE(ids::is_tree_row(ids::table("public", "orders")));
  EXPECT_FALSE(ids::is_tree_row(ids::connection("public")));
  EXPECT_FALSE(ids::parse_tab("db.tab:Query"));
  EXPECT_FALSE(ids::parse_tab("db.tab:"));
  // Indexes: digits only, within size_t, and of this grid.
  for (std::string_view bad : {"db.query-results.column:"sv, "db.query-results.column:+1"sv,
                               "db.query-results.column:-1"sv, "db.query-results.column: 1"sv,
                               "db.query-results.column:1x"sv, "db.query-results.column:99999999999999999999999"sv,
                               "db.data-rows.column:1"sv, "db.query-results.columns:1"sv}) {
    EXPECT_FALSE(ids::parse_grid_column(bad, ids::kQueryGrid)) << bad;
    EXPECT_FALSE(ids::in_grid(bad, ids::kQueryGrid)) << bad;
  }
  EXPECT_TRUE(ids::in_grid(ids::kQueryGrid, ids::kQueryGrid));
  EXPECT_FALSE(ids::parse_snippet("db.snippet:"));
  EXPECT_FALSE(ids::parse_snippet("db.snippet:0x1"));
}

}  // namespace
}  // namespace db_client
