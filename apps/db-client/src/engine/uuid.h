// A 128-bit identifier of saved connections and saved queries (random, version 4). Plain value;
// any thread. Text form is the canonical lower-case 8-4-4-4-12 hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db_client {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random version-4 identifier from the system's random source.
  static Uuid random_v4();
  // Accepts only the canonical 36-character hyphenated form (either letter case).
  static std::optional<Uuid> parse(std::string_view text);

  std::string to_string() const;
  bool is_nil() const;
  auto operator<=>(const Uuid&) const = default;
};

}  // namespace db_client
