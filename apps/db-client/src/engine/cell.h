// One result cell and the display rules shared by every engine, the grid and CSV export.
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
inline constexpr std::size_t kTextCellLimit = 16384;

class CellValue {
 public:
  enum class Kind { Null, Int, Float, Text, Bytes };

  CellValue() = default;  // Null
  static CellValue null() { return {}; }
  static CellValue integer(std::int64_t v) { return CellValue(Storage(std::in_place_index<1>, v)); }
  static CellValue real(double v) { return CellValue(Storage(std::in_place_index<2>, v)); }
  // The text must already be cut to the text cell limit (see cut_text).
  static CellValue text(std::string v) { return CellValue(Storage(std::in_place_index<3>, std::move(v))); }
  static CellValue bytes(std::uint64_t count) { return CellValue(Storage(std::in_place_index<4>, BytesCount{count})); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  std::int64_t as_int() const { return std::get<1>(value_); }
  double as_float() const { return std::get<2>(value_); }
  const std::string& as_text() const { return std::get<3>(value_); }
  std::uint64_t byte_length() const { return std::get<4>(value_).count; }

  // "NULL", the decimal integer, the float rule, the text itself, or "«N bytes»".
  std::string display_text() const;
  // Bytes counted toward the result byte limit: 0, 8, 8, the text length, 0.
  std::uint64_t budget_bytes() const;

  bool operator==(const CellValue&) const = default;

 private:
  struct BytesCount {
    std::uint64_t count;
    bool operator==(const BytesCount&) const = default;
  };
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, BytesCount>;
  explicit CellValue(Storage v) : value_(std::move(v)) {}
  Storage value_;
};

// Whole numbers below 1e15 in magnitude get one decimal; others six decimals with trailing
// zeros and then the point removed; NaN, inf, -inf.
std::string format_float(double value);

// Text longer than the text cell limit keeps its longest prefix of at most that many bytes that
// ends on a UTF-8 character boundary, followed by "… [truncated]".
std::string cut_text(std::string text);

// Removes leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace db_client
