// The texts a result (or a rectangle of it) is copied as: tab-separated for spreadsheets, CSV (the
// export's own writer), JSON, SQL INSERT statements quoted for the connection's engine, and
// Markdown. The grid's Copy and Copy as … call it with the selection; the clipboard is the
// window's business. Pure functions over values; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "engine/profile.h"
#include "engine/result.h"

namespace db_client {

enum class CopyFormat { Tsv, Csv, Json, SqlInsert, Markdown };

// Rows [row_begin, row_end) × columns [column_begin, column_end) of a result; ends past the
// result are clamped. `header`: the column names come first in the forms where a header is a
// choice (TSV and CSV): the window sets it when whole rows or the whole result are selected.
struct CopyRange {
  std::size_t row_begin = 0;
  std::size_t row_end = 0;
  std::size_t column_begin = 0;
  std::size_t column_end = 0;
  bool header = false;
  // The whole result, header included.
  static CopyRange whole(const QueryResult& result) {
    return {0, result.rows.size(), 0, result.columns.size(), true};
  }
};

// What an INSERT needs besides the cells: the engine that quotes it and the table it goes to
// (a schema may be empty).
struct InsertTarget {
  EngineKind engine = EngineKind::SQLite;
  std::string schema;
  std::string table;
};

// Tab-separated lines joined by line feeds (no line feed after the last). A field holding a tab,
// a line break or a double quote is quoted, inner quotes doubled, as spreadsheets read it. NULL
// is an empty field; other cells are their display text.
std::string copy_tsv(const QueryResult& result, const CopyRange& range);
// The CSV export's records (every field quoted but NULL, the formula guard on text).
std::string copy_csv(const QueryResult& result, const CopyRange& range);
// An array of objects keyed by column name, one a line. NULL is null; integers up to 2^53 and
// floats are numbers (a reader that takes numbers as doubles gets them back exactly), and so are
// decimals of at most 15 significant digits; larger ones, NaN and infinities are strings. Bytes are
// their "0x…" text. Fails on a value that was cut when read: it cannot be copied whole.
std::expected<std::string, std::string> copy_json(const QueryResult& result, const CopyRange& range);
// One "INSERT INTO t (cols) VALUES (…);" a row, names and values quoted for the engine: NULL,
// numbers as written, text as a string literal (MySQL's backslashes escaped), bytes as the
// engine's hex literal. Fails on a value that was cut when read.
std::expected<std::string, std::string> copy_sql_insert(const QueryResult& result, const CopyRange& range,
                                                        const InsertTarget& target);
// A table with a header row; pipes escaped, line breaks as <br>; NULL is an empty cell.
std::string copy_markdown(const QueryResult& result, const CopyRange& range);

// One of the above by format (the INSERT target is read only for SqlInsert).
std::expected<std::string, std::string> copy_as(CopyFormat format, const QueryResult& result, const CopyRange& range,
                                                const InsertTarget& target = {});

// A name as the engine quotes it: "name" (PostgreSQL, SQLite) or `name` (MySQL), inner quotes doubled.
std::string quote_identifier(std::string_view name, EngineKind engine);
// A text as the engine's string literal: quotes doubled; for MySQL backslashes and NUL escaped too.
std::string quote_string(std::string_view text, EngineKind engine);

}  // namespace db_client
