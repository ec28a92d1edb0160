// The structure view: which sections show and where, the title, the cells' widths, the wheel's
// clamp, and that painting stays inside the view and inside each column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_tree/schema_tree.h"
#include "ui/display_name.h"
#include "grid/structure_view.h"
#include "paint_fixture.h"
#include "ui/catalog_look.h"

namespace db_client {
namespace {

using vesk_ui::Rect;

// type_class is set from classify_type on the declared type, so it always agrees with data_type.
ColumnInfo col(std::string name, std::string type, bool not_null = false, bool pk = false,
               std::optional<std::string> def = std::nullopt) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.not_null = not_null;
  c.primary_key = pk;
  c.default_value = std::move(def);
  c.type_class = classify_type(c.data_type);
  return c;
}

// The sample's tracks: a key, two foreign keys, two indexes.
TableStructure tracks() {
  // The fixture has five columns, track_id as its only key column, two foreign keys and two
  // indexes.
  TableStructure t;
  t.name = "tracks";
  t.row_count = 15;
  t.columns = {col("track_id", "INTEGER", true, true), col("name", "TEXT", true), col("album_id", "INTEGER"),
               col("genre_id", "INTEGER"), col("unit_price", "NUMERIC(10,2)", true, false, "0.99")};
  t.foreign_keys = {{"album_id", "albums", "album_id"}, {"genre_id", "genres", "genre_id"}};
  t.indexes = {{"idx_tracks_album", {"album_id"}, false}, {"idx_tracks_genre", {"genre_id"}, false}};
  return t;
}

// c0 is the only key column. The first index is flagged true and covers three columns, and the row
// count is zero.
TableStructure wide(int columns) {
  TableStructure t;
  t.name = "wide";
  t.row_count = 0;
  for (int i = 0; i < columns; ++i) t.columns.push_back(col("c" + std::to_string(i), "INTEGER", i == 0, i == 0));
  t.indexes = {{"idx_wide_a", {"c1", "c2", "c3"}, true}, {"idx_wide_b", {"c4"}, false}};
  return t;
}

// The position test bears out these values: rows are 26 high, the header band 28, the title 30,
// and each caption and each gap between sections 18. from_text_heights never goes below these
// values.
const StructureMetrics kMetrics{26, 28, 30, 18};

// COLUMNS always shows, even with no columns. KEYS has one row per primary-key column plus one per
// foreign key, so the composite case has 2 + 3 = 5. INDEXES has one row per index, and a section
// with no rows is left out.
TEST(StructureLayout, SectionsShowByCondition) {
  using K = StructureSectionKind;
  struct Case {
    const char* what;
    TableStructure relation;
    std::vector<std::pair<K, std::size_t>> sections;
  };
  TableStructure view;
  view.name = "track_catalog";
  view.is_view = true;
  view.columns = {col("track_id", "INTEGER"), col("track", "TEXT")};
  TableStructure pk_only = view;
  pk_only.columns[0].primary_key = true;
  TableStructure fk_only = view;
  fk_only.foreign_keys = {{"track_id", "tracks", "track_id"}, {"track", "t", "n"}, {"track", "u", "n"}};
  TableStructure index_only = view;
  index_only.indexes = {{"i", {"track_id", "track", "x"}, false}};
  TableStructure composite = tracks();
  composite.columns[1].primary_key = true;
  composite.foreign_keys.push_back({"name", "names", "name"});
  TableStructure empty;
  empty.name = "nothing";
  const std::vector<Case> cases = {
      {"a view: COLUMNS only", view, {{K::Columns, 2}}},
      {"a primary key alone", pk_only, {{K::Columns, 2}, {K::Keys, 1}}},
      {"foreign keys without a primary key", fk_only, {{K::Columns, 2}, {K::Keys, 3}}},
      {"indexes without keys", index_only, {{K::Columns, 2}, {K::Indexes, 1}}},
      {"key, foreign keys and indexes", tracks(), {{K::Columns, 5}, {K::Keys, 3}, {K::Indexes, 2}}},
      {"a two-column key and three foreign keys", composite, {{K::Columns, 5}, {K::Keys, 5}, {K::Indexes, 2}}},
      {"no columns at all", empty, {{K::Columns, 0}}},
  };
  for (const Case& c : cases) {
    StructureLayout layout = layout_structure(c.relation, kMetrics);
    std::vector<std::pair<K, std::size_t>> got;
    for (const auto& s : layout.sections) got.emplace_back(s.kind, s.rows);
    EXPECT_EQ(got, c.sections) << c.what;
  }
}

TEST(StructureLayout, PositionsStackTitleCaptionBandRowsAndGaps) {
  // The title takes 30, so the caption is at 30. The band follows at 30 + 18 = 48 and the rows at
  // 48 + 28 = 76. Five rows end at 206. The next caption follows one gap later, and the layout's
  // height ends with the last section.
  StructureLayout layout = layout_structure(tracks(), kMetrics);
  ASSERT_EQ(layout.sections.size(), 3u);
  const auto& cols = layout.sections[0];
  EXPECT_EQ(cols.caption_y, 30);
  EXPECT_EQ(cols.band_y, 48);
  EXPECT_EQ(cols.rows_y, 76);
  EXPECT_EQ(cols.end_y, 76 + 5 * 26);
  const auto& keys = layout.sections[1];
  EXPECT_EQ(keys.caption_y, cols.end_y + 18);
  EXPECT_EQ(keys.rows_y, keys.caption_y + 18 + 28);
  const auto& idx = layout.sections[2];
  EXPECT_EQ(idx.caption_y, keys.end_y + 18);
  EXPECT_EQ(layout.height, idx.end_y);

  EXPECT_EQ(StructureMetrics::from_text_heights(10, 10, 10, 10), kMetrics);  // the floors
  // Each height grows by its own amount: 20 becomes 30, 19 becomes 31, 24 becomes 34 and 17
  // becomes 21.
  EXPECT_EQ(StructureMetrics::from_text_heights(20, 19, 24, 17), (StructureMetrics{30, 31, 34, 21}));
}

TEST(StructureLayout, TitleAndCellWidths) {
  // The title is the name, three spaces, then the column count, with the row count added only when
  // it is known.
  EXPECT_EQ(structure_title(tracks()), "tracks   (5 columns, 15 rows)");
  TableStructure unknown = tracks();
  unknown.row_count.reset();
  EXPECT_EQ(structure_title(unknown), "tracks   (5 columns)");
  TableStructure none = tracks();
  none.row_count = 0;
  EXPECT_EQ(structure_title(none), "tracks   (5 columns, 0 rows)");
  TableStructure estimated = tracks();
  estimated.row_count = 1234567;
  estimated.row_count_estimated = true;
  EXPECT_EQ(structure_title(estimated), "tracks   (5 columns, ≈ 1.2M rows)");

  struct Count {
    std::int64_t rows;
    bool estimated;
    const char* text;
  };
  // Exact counts are not grouped: 1234567 stays as written. Estimates are rounded with ≈, so
  // 340499 becomes 340K. 999600 becomes 1M rather than 1000K, and 5300000000 becomes 5.3B.
  const std::vector<Count> counts = {
      {0, false, "0"},          {1234567, false, "1234567"},  {850, true, "≈ 850"},
      {100000, true, "≈ 100K"}, {340499, true, "≈ 340K"},     {999600, true, "≈ 1M"},
      {1234567, true, "≈ 1.2M"}, {12000000, true, "≈ 12M"},   {5300000000, true, "≈ 5.3B"},
  };
  for (const Count& c : counts) {
    TableStructure t;
    t.row_count = c.rows;
    t.row_count_estimated = c.estimated;
    EXPECT_EQ(row_count_text(t), c.text) << c.rows;
  }

  using K = StructureSectionKind;
  struct Case {
    K kind;
    std::size_t column;
    double view_width;
    double width;
  };
  // The last column of COLUMNS takes what is left of the width. At 900 that is 378, and at 684 it
  // is 216 less, which gives 162. At 400 it is 0, never negative. A column past the end of a
  // section, such as INDEXES column 3, is 0.
  const std::vector<Case> cases = {
      {K::Columns, 0, 900, 168},  // up to 4 px before the type badge at 178
      {K::Columns, 1, 900, 154},  {K::Columns, 2, 900, 64}, {K::Columns, 3, 900, 74},
      {K::Columns, 4, 900, 378},  {K::Columns, 4, 684, 162}, {K::Columns, 4, 400, 0},
      {K::Keys, 0, 900, 214},     {K::Keys, 2, 900, 528},    {K::Indexes, 1, 900, 84},
      {K::Indexes, 2, 900, 558},  {K::Indexes, 3, 900, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(structure_cell_width(c.kind, c.column, c.view_width), c.width)
        << static_cast<int>(c.kind) << " " << c.column << " " << c.view_width;
}

TEST(StructureLayout, IndexColumnsWithIncludedColumnsAndPredicate) {
  // Columns are joined with ", ", included columns follow INCLUDE in parentheses, and a predicate
  // follows WHERE. A repeated column is kept.
  const std::pair<IndexInfo, std::string> cases[] = {
      {{"plain", {"a", "b"}, false}, "a, b"},
      {{"repeated", {"a", "a"}, false}, "a, a"},
      {{"expression", {"lower(name)"}, true}, "lower(name)"},
      {{"covering", {"a"}, true, {"b", "c"}}, "a INCLUDE (b, c)"},
      {{"partial", {"a"}, false, {"b"}, "a > 0"}, "a INCLUDE (b) WHERE a > 0"},
  };
  for (const auto& [index, text] : cases) EXPECT_EQ(index_columns_text(index), text) << index.name;
}

TEST(DisplayName, ControlsShowAndRightToLeftNamesAreIsolated) {
  // Control characters become visible symbols, and bidirectional controls and other C1 codes
  // appear as a U+ code between single guillemets. Newline, CR and U+0085 each become ⏎, so CRLF
  // gives two. An invalid byte becomes U+FFFD. Right-to-left text is wrapped in isolate marks.
  const std::pair<std::string, std::string> cases[] = {
      {"orders", "orders"},
      {"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
      {"\u202Etxt.exe", "\u2039U+202E\u203Atxt.exe"},
      {"a\u2066b\u2069\u200Fc", "a\u2039U+2066\u203Ab\u2039U+2069\u203A\u2039U+200F\u203Ac"},
      {"two\nlines\r\n", "two\u23CElines\u23CE\u23CE"},
      {std::string("tab\tnul\0del\x7F", 12), "tab\u2409nul\u2400del\u2421"},
      {"c1\u0085\u0090", "c1\u23CE\u2039U+0090\u203A"},
      {"\u05E9\u05DC\u05D5\u05DD 1", "\u2068\u05E9\u05DC\u05D5\u05DD 1\u2069"},
      {"bad\xFF", "bad\uFFFD"},
  };
  // The tree's column line is the display name, two spaces, then the type.
  for (const auto& [name, shown] : cases) EXPECT_EQ(display_name(name), shown) << name;
  // The structure view's title and the tree's column line show names the same way.
  TableStructure t;
  t.name = "\u202Etxt.exe";
  t.columns.push_back(ColumnInfo{"line\nbreak", "text"});
  EXPECT_TRUE(structure_title(t).starts_with("\u2039U+202E\u203Atxt.exe")) << structure_title(t);
  EXPECT_EQ(column_line_text(t.columns[0]), "line\u23CEbreak  text");
}

// scroll_lines(-1) moves down by three rows, which is 3 × 26 = 78. Both ends clamp, at 0 and at
// height − 600. Preparing the same relation in the same schema keeps the offset, clamped to the
// new height. Another schema starts at the top, and a structure that fits never scrolls.
TEST(StructureScroll, WheelClampsToTheLastPageAndAnotherRelationStartsAtTheTop) {
  StructureView view;
  view.set_rect({0, 0, 800, 600});
  TableStructure t = wide(120);
  view.prepare(t, "main", kMetrics);
  const double height = view.layout().height;
  ASSERT_GT(height, 600);
  EXPECT_EQ(view.max_offset(), height - 600);
  view.scroll_lines(-1);
  EXPECT_EQ(view.scroll_offset(), 78);  // three rows
  view.scroll_lines(2);
  EXPECT_EQ(view.scroll_offset(), 0);
  view.scroll_lines(-1000);
  EXPECT_EQ(view.scroll_offset(), height - 600);
  view.prepare(t, "main", kMetrics);  // the same relation keeps its place
  EXPECT_EQ(view.scroll_offset(), height - 600);
  // Cutting to 100 columns shortens the layout. The old offset would pass the new maximum, so it
  // is clamped.
  t.columns.resize(100);  // a reload with fewer columns: the end still meets the bottom
  view.prepare(t, "main", kMetrics);
  EXPECT_EQ(view.scroll_offset(), view.layout().height - 600);
  view.prepare(t, "other", kMetrics);  // same name, another schema
  EXPECT_EQ(view.scroll_offset(), 0);
  view.prepare(tracks(), "main", kMetrics);
  view.scroll_lines(-5);
  EXPECT_EQ(view.scroll_offset(), 0);  // fits: nothing to scroll
}

// The view covers 10,10 to 694,310 on a 720 × 420 surface. paint returns each section with its
// rect on screen, and that rect is empty when the section is out of view.
TEST(StructurePaint, ClippedScrolledAndEachCellCutToItsColumn) {
  paint_test::PaintSurface surface(720, 420);
  const auto& bg = surface.palette.background;
  TableStructure t = wide(120);
  t.columns[2].data_type = "timestamp(6) with time zone, and then some more text";
  t.columns[2].default_value = std::string(200, 'd');
  StructureView view;
  const Rect r{10, 10, 694, 310};
  view.set_rect(r);
  view.prepare(t, "main", surface.text);
  auto sections = view.paint(surface.scene(), surface.text, surface.theme, surface.palette, t);
  surface.save("structure_wide_top.png");
  // Nothing outside the view.
  EXPECT_EQ(surface.inked(0, 310, 720, 420, bg), 0);
  EXPECT_EQ(surface.inked(694, 0, 720, 420, bg), 0);
  // The long type stops at the Null column's edge: the 6 px before "nullable" stay free of
  // text.
  const auto& cols = view.layout().sections[0];
  // Row 2 holds c2, the column with the long type and default. Its top is the view's top plus
  // rows_y plus two rows.
  double row2 = r.y0 + cols.rows_y + 2 * view.metrics().row;
  // The colour at x0 + 362 is read as the row's own ground, because a striped row differs from the
  // view's background.
  vesk_ui::Color ground = surface.at(r.x0 + 362, row2 + 2);
  EXPECT_EQ(surface.inked(r.x0 + 360, row2 + 1, r.x0 + 366, row2 + view.metrics().row - 1, ground), 0);
  EXPECT_GT(surface.inked(r.x0 + 206, row2, r.x0 + 360, row2 + view.metrics().row, ground), 50);
  // The KEYS and INDEXES sections lie below the view at first.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_TRUE(sections[2].rect.is_empty());

  // A fresh surface keeps the second picture from being drawn over the first.
  paint_test::PaintSurface bottom(720, 420);
  view.scroll_lines(-1000);
  sections = view.paint(bottom.scene(), bottom.text, bottom.theme, bottom.palette, t);
  bottom.save("structure_wide_indexes.png");
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[2].kind, StructureSectionKind::Indexes);
  // Once scrolled to max_offset, the INDEXES section's bottom meets the view's bottom at 310.
  EXPECT_NEAR(sections[2].rect.y1, r.y1, 1e-9);  // the last index row ends at the bottom of the view
  EXPECT_GT(sections[2].rect.height(), 60);
  EXPECT_EQ(bottom.inked(0, 310, 720, 420, bg), 0);
  // The strip above the view's top stays blank even when scrolled, so painting is clipped at both
  // edges.
  EXPECT_EQ(bottom.inked(0, 0, 720, 10, bg), 0);
}

TEST(StructurePaint, StripesKeysAndBadges) {
  paint_test::PaintSurface surface(900, 520);
  TableStructure t = tracks();
  StructureView view;
  const Rect r{0, 0, 900, 520};
  view.set_rect(r);
  view.prepare(t, "main", surface.text);
  view.paint(surface.scene(), surface.text, surface.theme, surface.palette, t);
  surface.save("structure_tracks.png");
  const auto& m = view.metrics();
  const auto& layout = view.layout();
  // row_mid is the vertical middle of row i in section s. The view starts at y 0, so layout values
  // are surface values here.
  auto row_mid = [&](std::size_t s, std::size_t i) { return layout.sections[s].rows_y + m.row * i + m.row / 2; };
  const auto& bg = surface.palette.background;
  // COLUMNS: the second row is striped, the first is not (looked at far right, past any text).
  EXPECT_EQ(surface.at(890, row_mid(0, 0)), bg);
  EXPECT_NE(surface.at(890, row_mid(0, 1)), bg);
  // The badge of an INTEGER column sits at x 178 in the info colour.
  EXPECT_TRUE(paint_test::near(surface.at(180, row_mid(0, 0) - 6), surface.theme.colors.info));
  // KEYS: the primary-key row is striped, the foreign-key rows are not.
  EXPECT_NE(surface.at(890, row_mid(1, 0)), bg);
  EXPECT_EQ(surface.at(890, row_mid(1, 1)), bg);
  EXPECT_EQ(surface.at(890, row_mid(1, 2)), bg);
  // The header band is filled with the header colour.
  EXPECT_EQ(surface.at(890, layout.sections[2].band_y + 3), surface.palette.header_fill);
}

TEST(StructurePaint, TitleWithoutARowCount) {
  paint_test::PaintSurface surface(900, 300);
  TableStructure t = tracks();
  t.row_count.reset();
  StructureView view;
  view.set_rect({0, 0, 900, 300});
  view.prepare(t, "main", surface.text);
  view.paint(surface.scene(), surface.text, surface.theme, surface.palette, t);
  surface.save("structure_no_row_count.png");
  // The title ends after "(5 columns)": where ", 15 rows)" would run on, nothing is painted.
  double shorter = 4 + surface.text.measure("tracks   (5 columns)", 16).width;
  double longer = 4 + surface.text.measure("tracks   (5 columns, 15 rows)", 16).width;
  EXPECT_EQ(surface.inked(shorter + 2, 0, longer, view.metrics().title, surface.palette.background), 0);
  EXPECT_GT(surface.inked(4, 0, shorter, view.metrics().title, surface.palette.background), 100);
}

}  // namespace
}  // namespace db_client
