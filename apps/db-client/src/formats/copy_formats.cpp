/*
 * Renders a rectangle of a query result as clipboard text: TSV, CSV, JSON, SQL INSERT statements
 * or a Markdown table. Every format first clamps the requested range to the result, then walks
 * rows and columns, reading a short row's missing cells as NULL. JSON and INSERT refuse the whole
 * copy when a selected cell was cut at the value limit, with a message naming the row and column.
 * The other formats write such a cell's display text. copy_as dispatches on the format, and the
 * public quote_string and quote_identifier supply the engine-specific quoting that the INSERT
 * format uses.
 */
#include "formats/copy_formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/engine.h"
#include "session/csv.h"
#include "vesk_base/json.h"

namespace db_client {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Holds half-open row and column ranges after clamping.
struct Bounds {
  std::size_t row_begin, row_end, column_begin, column_end;
};

// Clamps each end to the result's size and each begin to its end, so a range is never reversed.
// Rows 5..20 of a 10-row result give 5..10, and 12..20 give 10..10, which copies no rows.
Bounds clamp(const QueryResult& result, const CopyRange& range) {
  Bounds b{};
  b.row_end = std::min(range.row_end, result.rows.size());
  b.row_begin = std::min(range.row_begin, b.row_end);
  b.column_end = std::min(range.column_end, result.columns.size());
  b.column_begin = std::min(range.column_begin, b.column_end);
  return b;
}

// The cell of a row that may be shorter than the header (a malformed result reads as NULL).
const CellValue& cell_at(const std::vector<CellValue>& row, std::size_t column) {
  // The function-local static keeps the returned reference valid after the call.
  static const CellValue null;
  return column < row.size() ? row[column] : null;
}

void append_int(std::string& out, std::int64_t value) {
  // 24 chars hold any int64; the longest, "-9223372036854775808", has 20.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// The display text, written straight into `out` for the common kinds.
void append_display(std::string& out, const CellValue& cell) {
  // Null writes nothing, ints go through to_chars, and uncut text is copied as stored. Cut text
  // and every other kind take display_text().
  switch (cell.kind()) {
    case CellValue::Kind::Null: return;
    case CellValue::Kind::Int: append_int(out, cell.as_int()); return;
    case CellValue::Kind::Text:
      if (!cell.is_cut()) {
        out += cell.as_text();
        return;
      }
      break;
    default: break;
  }
  out += cell.display_text();
}

// A text cell containing a tab, CR, LF or double quote is wrapped in quotes with each quote
// doubled, so a"b becomes "a""b". Other kinds and plain text go out unquoted.
void append_tsv_field(std::string& out, const CellValue& cell) {
  if (cell.kind() != CellValue::Kind::Text) {
    append_display(out, cell);
    return;
  }
  const std::string& text = cell.as_text();
  if (text.find_first_of("\t\n\r\"") == std::string::npos) {
    append_display(out, cell);
    return;
  }
  // The quoted form is built from display_text(), not from the raw text.
  std::string shown = cell.display_text();
  out.push_back('"');
  for (char c : shown) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
}

// Column names follow the same quoting rule as text cells.
void append_tsv_name(std::string& out, std::string_view name) {
  if (name.find_first_of("\t\n\r\"") == std::string_view::npos) {
    out += name;
    return;
  }
  out.push_back('"');
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
}

// The message counts rows from 1 and shows the limit in MiB, kCellValueLimit divided by 1048576.
std::string cut_error(const QueryResult& result, std::size_t row, std::size_t column) {
  return fmt::format("row {}, column {}: the value is longer than {} MiB and was not read whole", row + 1,
                     result.columns[column], kCellValueLimit / 1048576);
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? — a number as JSON writes one; the count of its
// significant digits goes to `significant`.
bool json_number_text(std::string_view text, std::size_t& significant) {
  // Significant digits run from the first non-zero digit through the fraction, trailing zeros
  // included: "0.00120" counts 3 and "123.450" counts 6. Exponent digits never count. "1." and
  // "1e" are refused.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (!digit(i)) return false;
  const bool leading_zero = text[i] == '0';
  std::size_t digits = 0;
  bool seen_nonzero = false;
  const auto count = [&](char c) {
    if (c != '0') seen_nonzero = true;
    if (seen_nonzero) ++digits;
  };
  const std::size_t int_start = i;
  while (digit(i)) count(text[i++]);
  // A leading zero may not be followed by more integer digits: "0" and "0.5" pass, "012" fails.
  if (leading_zero && i - int_start > 1) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) count(text[i++]);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  significant = digits;
  // Any trailing character, such as a space, makes the text not a JSON number.
  return i == text.size();
}

// A number a double carries exactly from text to text: at most 15 significant digits.
bool exact_as_double(std::string_view text) {
  // "1234567890.12345" has exactly 15 significant digits and passes; one more digit would send it
  // out as a string.
  std::size_t significant = 0;
  return json_number_text(text, significant) && significant <= 15;
}

void append_json_value(std::string& out, const CellValue& cell) {
  switch (cell.kind()) {
    case CellValue::Kind::Null: out += "null"; return;
    case CellValue::Kind::Int: {
      // 2^53 = 9007199254740992 is the bound up to which a double holds every integer.
      // 9007199254740993 is therefore written in quotes.
      constexpr std::int64_t kExact = std::int64_t{1} << 53;
      if (cell.as_int() >= -kExact && cell.as_int() <= kExact) {
        append_int(out, cell.as_int());
      } else {
        out.push_back('"');
        append_int(out, cell.as_int());
        out.push_back('"');
      }
      return;
    }
    case CellValue::Kind::Float: {
      const std::string text = format_float(cell.as_float(), cell.is_single_precision());
      // NaN and the infinities have no JSON number form, so their text goes out as a JSON string.
      if (std::isfinite(cell.as_float())) out += text;
      else vesk_base::json::append_string(out, text);
      return;
    }
    case CellValue::Kind::Text:
      // A literal cell such as "12.50" is written bare. "0012", or text with more than 15
      // significant digits, becomes a JSON string.
      if (cell.is_literal() && exact_as_double(cell.as_text())) out += cell.as_text();
      else vesk_base::json::append_string(out, cell.as_text());
      return;
    case CellValue::Kind::Bytes: vesk_base::json::append_string(out, cell.display_text()); return;
  }
}

// A literal cell that SQL reads as a number when written bare.
bool sql_number_text(std::string_view text) {
  // Takes an optional sign, then digits with an optional fraction, where "5." and ".5" both count.
  // An optional exponent must have at least one digit. "." alone, "+-1" and "1e" are refused.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::size_t digits = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

void append_sql_value(std::string& out, const CellValue& cell, EngineKind engine) {
  switch (cell.kind()) {
    case CellValue::Kind::Null: out += "NULL"; return;
    case CellValue::Kind::Int: append_int(out, cell.as_int()); return;
    case CellValue::Kind::Float: {
      const double v = cell.as_float();
      if (std::isfinite(v)) {
        out += format_float(v, cell.is_single_precision());
      } else if (engine == EngineKind::SQLite) {
        // SQLite cannot store NaN, so it becomes NULL. The infinities become the overflowing
        // literal ±9e999.
        out += std::isnan(v) ? "NULL" : v > 0 ? "9e999" : "-9e999";  // SQLite keeps no NaN
      } else {
        // Other engines receive 'NaN', 'Infinity' or '-Infinity' as quoted strings.
        out += quote_string(std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity", engine);
      }
      return;
    }
    case CellValue::Kind::Text:
      // Literal text that passes sql_number_text is written bare; all other text is quoted for the
      // target engine.
      if (cell.is_literal() && sql_number_text(cell.as_text())) out += cell.as_text();
      else out += quote_string(cell.as_text(), engine);
      return;
    // Bytes become two lowercase hex digits each, high nibble first. PostgreSQL gets
    // '\x0aff'::bytea; the other engines get X'0aff'.
    case CellValue::Kind::Bytes: {
      const std::string& data = cell.as_text();
      out += engine == EngineKind::PostgreSQL ? "'\\x" : "X'";
      for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      }
      out += engine == EngineKind::PostgreSQL ? "'::bytea" : "'";
      return;
    }
  }
}

// Escapes '|' as \| and turns each line break into <br>, so a cell stays on its table row.
void append_markdown_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r' || c == '\n') {
      // A CRLF pair counts once: "a\r\nb" gives "a<br>b", while "\n\r" gives two <br>.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

// Delegates to the overload taking the engine's identifier quote character.
std::string quote_identifier(std::string_view name, EngineKind engine) {
  return quote_identifier(name, identifier_quote(engine));
}

// Single quotes are doubled for every engine, so it's becomes 'it''s'. Only MySQL also escapes
// backslash and NUL, because its default string syntax treats backslash as an escape: a\b becomes
// 'a\\b'.
std::string quote_string(std::string_view text, EngineKind engine) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') {
      out += "''";
    } else if (engine == EngineKind::MySQL && c == '\\') {
      out += "\\\\";
    } else if (engine == EngineKind::MySQL && c == '\0') {
      out += "\\0";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string copy_tsv(const QueryResult& result, const CopyRange& range) {
  const Bounds b = clamp(result, range);
  std::string out;
  // Guesses 8 bytes per cell and allows one extra row for the header.
  out.reserve((b.row_end - b.row_begin + 1) * (b.column_end - b.column_begin) * 8);
  // first_line puts '\n' only between lines, so the text ends without a newline.
  bool first_line = true;
  if (range.header) {
    for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
      if (c > b.column_begin) out.push_back('\t');
      append_tsv_name(out, result.columns[c]);
    }
    first_line = false;
  }
  for (std::size_t r = b.row_begin; r < b.row_end; ++r) {
    if (!first_line) out.push_back('\n');
    first_line = false;
    const auto& row = result.rows[r];
    for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
      if (c > b.column_begin) out.push_back('\t');
      append_tsv_field(out, cell_at(row, c));
    }
  }
  return out;
}

std::string copy_csv(const QueryResult& result, const CopyRange& range) {
  const Bounds b = clamp(result, range);
  std::string out;
  if (range.header)
    out += csv_record({result.columns.begin() + static_cast<std::ptrdiff_t>(b.column_begin),
                       result.columns.begin() + static_cast<std::ptrdiff_t>(b.column_end)});
  // One reused vector holds the selected cells of each row, so csv_row_record sees only the chosen
  // columns.
  std::vector<CellValue> cells;
  for (std::size_t r = b.row_begin; r < b.row_end; ++r) {
    cells.clear();
    for (std::size_t c = b.column_begin; c < b.column_end; ++c) cells.push_back(cell_at(result.rows[r], c));
    out += csv_row_record(cells);
  }
  return out;
}

std::expected<std::string, std::string> copy_json(const QueryResult& result, const CopyRange& range) {
  const Bounds b = clamp(result, range);
  std::vector<std::string> keys;
  // Keys are encoded once before the rows. Duplicate column names give duplicate keys within an
  // object.
  for (std::size_t c = b.column_begin; c < b.column_end; ++c) keys.push_back(vesk_base::json::string_literal(result.columns[c]));
  std::string out = "[";
  for (std::size_t r = b.row_begin; r < b.row_end; ++r) {
    out += r == b.row_begin ? "\n  {" : ",\n  {";
    for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
      const CellValue& cell = cell_at(result.rows[r], c);
      // A single cut cell fails the whole copy, and the text built so far is dropped.
      if (cell.is_cut()) return std::unexpected(cut_error(result, r, c));
      if (c > b.column_begin) out += ", ";
      out += keys[c - b.column_begin];
      out += ": ";
      append_json_value(out, cell);
    }
    out += "}";
  }
  // An empty row range gives "[]\n"; otherwise each object sits on its own indented line and "]"
  // closes on a line of its own.
  out += b.row_end > b.row_begin ? "\n]\n" : "]\n";
  return out;
}

std::expected<std::string, std::string> copy_sql_insert(const QueryResult& result, const CopyRange& range,
                                                        const InsertTarget& target) {
  const Bounds b = clamp(result, range);
  // The head "INSERT INTO schema.table (cols) VALUES (" is built once and repeated for each row,
  // giving one statement per row ending in ";\n". The schema part is left out when empty.
  std::string head = "INSERT INTO ";
  if (!target.schema.empty()) head += quote_identifier(target.schema, target.engine) + ".";
  head += quote_identifier(target.table, target.engine);
  head += " (";
  for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
    if (c > b.column_begin) head += ", ";
    head += quote_identifier(result.columns[c], target.engine);
  }
  head += ") VALUES (";
  std::string out;
  for (std::size_t r = b.row_begin; r < b.row_end; ++r) {
    out += head;
    for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
      const CellValue& cell = cell_at(result.rows[r], c);
      if (cell.is_cut()) return std::unexpected(cut_error(result, r, c));
      if (c > b.column_begin) out += ", ";
      append_sql_value(out, cell, target.engine);
    }
    out += ");\n";
  }
  return out;
}

std::string copy_markdown(const QueryResult& result, const CopyRange& range) {
  const Bounds b = clamp(result, range);
  // The header row and "---" rule are written even when there are no rows. Zero columns give
  // "|\n|\n", and NULL cells are written as empty cells.
  std::string out = "|";
  std::string rule = "|";
  for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
    out.push_back(' ');
    append_markdown_text(out, result.columns[c]);
    out += " |";
    rule += " --- |";
  }
  out += "\n" + rule + "\n";
  for (std::size_t r = b.row_begin; r < b.row_end; ++r) {
    out.push_back('|');
    for (std::size_t c = b.column_begin; c < b.column_end; ++c) {
      const CellValue& cell = cell_at(result.rows[r], c);
      out.push_back(' ');
      if (!cell.is_null()) append_markdown_text(out, cell.display_text());
      out += " |";
    }
    out.push_back('\n');
  }
  return out;
}

std::expected<std::string, std::string> copy_as(CopyFormat format, const QueryResult& result, const CopyRange& range,
                                                const InsertTarget& target) {
  switch (format) {
    case CopyFormat::Tsv: return copy_tsv(result, range);
    case CopyFormat::Csv: return copy_csv(result, range);
    case CopyFormat::Json: return copy_json(result, range);
    case CopyFormat::SqlInsert: return copy_sql_insert(result, range, target);
    case CopyFormat::Markdown: return copy_markdown(result, range);
  }
  // Reached only when the format holds a value outside the enumerators.
  return std::unexpected(std::string("unknown copy format"));
}

}  // namespace db_client
