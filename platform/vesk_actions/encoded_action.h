// The form in which an action travels: a kind text naming who decodes it and an opaque payload
// (for every kind this program registers, compact UTF-8 JSON). Plain values; any thread.
#pragma once

#include <string>

namespace vesk_actions {

struct EncodedAction {
  std::string kind;
  std::string payload;

  bool operator==(const EncodedAction&) const = default;
};

}  // namespace vesk_actions
