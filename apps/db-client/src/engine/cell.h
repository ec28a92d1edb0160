// One result cell and the display rules shared by every engine, the grid, CSV and JSON export.
// Plain value; produced on the worker thread, read on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace db_client {

// Limits that bound what one statement's result may hold in memory.
inline constexpr std::size_t kResultRowLimit = 1000;
inline constexpr std::size_t kResultCellLimit = 100000;
inline constexpr std::uint64_t kResultByteLimit = 8388608;
// The most one text or byte-string cell keeps of its value (1 MiB). A longer value keeps its
// first part up to this many bytes (whole characters for text) and remembers its full size, so
// every reader can say that it was cut and by how much; the grid may draw less.
inline constexpr std::size_t kCellValueLimit = 1048576;

class CellValue {
 public:
  enum class Kind { Null, Int, Float, Text, Bytes };

  CellValue() = default;  // Null
  static CellValue null() { return {}; }
  static CellValue integer(std::int64_t v) { return CellValue(Storage(std::in_place_index<1>, v)); }
  static CellValue real(double v) { return CellValue(Storage(std::in_place_index<2>, Real{v, false})); }
  // A single-precision value: shown with the digits a float needs, never widened.
  static CellValue real4(float v) {
    return CellValue(Storage(std::in_place_index<2>, Real{static_cast<double>(v), true}));
  }
  // UTF-8 text; anything past the cell value limit is cut (see full_size).
  static CellValue text(std::string v);
  // Text as a server or file sent it: bytes that are not valid UTF-8 are shown as \xNN escapes
  // (a backslash itself stays as it is), then cut like text().
  static CellValue server_text(std::string_view raw);
  // The text of a number, date, time or interval that no integer or float holds exactly (a
  // decimal, "-infinity", "-838:59:59"): a value, never a formula, whatever its first character.
  static CellValue literal(std::string v) {
    CellValue cell = text(std::move(v));
    std::get<3>(cell.value_).literal = true;
    return cell;
  }
  // A byte string; anything past the cell value limit is cut (see full_size).
  static CellValue bytes(std::string_view data);
  // The first `kept` bytes (at most the cell value limit) of a byte string of `full` bytes.
  static CellValue bytes_cut(std::string kept, std::uint64_t full) {
    return CellValue(Storage(std::in_place_index<4>, Kept{std::move(kept), full, false}));
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  std::int64_t as_int() const { return std::get<1>(value_); }
  double as_float() const { return std::get<2>(value_).value; }
  bool is_single_precision() const { return std::get<2>(value_).single; }
  // The kept text (Text) or the kept bytes (Bytes).
  const std::string& as_text() const { return kind() == Kind::Bytes ? std::get<4>(value_).kept : std::get<3>(value_).kept; }
  // Size in bytes of the whole value as the server had it (Text and Bytes).
  std::uint64_t full_size() const { return kind() == Kind::Bytes ? std::get<4>(value_).full : std::get<3>(value_).full; }
  // True when the cell keeps less than the whole value.
  // True for literal() text.
  bool is_literal() const { return kind() == Kind::Text && std::get<3>(value_).literal; }
  bool is_cut() const { return (kind() == Kind::Text || kind() == Kind::Bytes) && as_text().size() < full_size(); }

  // "NULL"; the decimal integer; the float rule; the text itself, followed by "… [cut: N bytes]"
  // when cut; bytes as "0x" and lowercase hex digits, followed by "… [cut: N bytes]" when cut.
  std::string display_text() const;
  // Bytes counted toward the result byte limit: 0, 8, 8, the kept text's length, the kept bytes.
  std::uint64_t budget_bytes() const;

  bool operator==(const CellValue&) const = default;

 private:
  struct Real {
    double value;
    bool single;
    bool operator==(const Real&) const = default;
  };
  struct Kept {
    std::string kept;
    std::uint64_t full;
    bool literal = false;
    bool operator==(const Kept&) const = default;
  };
  using Storage = std::variant<std::monostate, std::int64_t, Real, Kept, Kept>;
  explicit CellValue(Storage v) : value_(std::move(v)) {}
  Storage value_;
};

// The shortest text that reads back to the same value (in single precision when `single`):
// positional notation for decimal exponents from -4 up to below 15 (6 for single precision), and
// there a whole number keeps one decimal ("3.0"); scientific notation otherwise ("1e-07",
// "1e+20", "5e-324"). NaN, inf, -inf.
std::string format_float(double value, bool single = false);

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character boundary.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);

// Removes leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace db_client
