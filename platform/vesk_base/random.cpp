/*
 * getrandom may return fewer bytes than asked, so it is called in a loop. On an error or a zero
 * return, std::random_device fills whatever is left.
 */
#include "vesk_base/random.h"

#include <sys/random.h>

#include <random>

namespace vesk_base {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled == out.size()) return;
  std::random_device device;
  for (std::size_t i = filled; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(device());
}

}  // namespace vesk_base
