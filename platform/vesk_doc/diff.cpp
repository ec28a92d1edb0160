/*
 * Turns a whole-text replacement into a few splice_text calls on the Document. splice_text_diffed
 * first trims the common prefix and suffix, backing both off to UTF-8 boundaries. It then splits
 * the two remaining middles into packed code points and runs myers on them under a step budget.
 * The resulting Keep/Delete/Insert script is walked so that each run of non-Keep edits becomes one
 * splice at a byte offset. When either middle is empty, or myers runs out of budget, the whole
 * middle is replaced by a single splice.
 */
#include "vesk_doc/diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vesk_base/utf8.h"

namespace vesk_doc {

namespace {

// One code point, kept as its UTF-8 bytes packed into an integer: equal bytes, equal value.
std::vector<std::uint32_t> split(std::string_view s) {
  // Each element is the bytes of one character packed big-endian, e.g. "é" (C3 A9) becomes 0xC3A9.
  // The caller has already checked that the input is UTF-8.
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = vesk_base::utf8::sequence_length(static_cast<unsigned char>(s[i]));
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < len; ++k) v = (v << 8) | static_cast<unsigned char>(s[i + k]);
    out.push_back(v);
    i += len;
  }
  return out;
}

// Recovers the byte length from the packed value. A multibyte lead byte is at least 0xC0, so a
// two-byte character lies in 0xC000..0xDFBF, a three-byte one starts at 0xE00000 and a four-byte
// one at 0xF0000000. One-byte characters stay below 0x100.
std::size_t width_of(std::uint32_t packed) {
  return packed >= 0x1000000 ? 4 : packed >= 0x10000 ? 3 : packed >= 0x100 ? 2 : 1;
}

enum class Edit : std::uint8_t { Keep, Delete, Insert };

// Myers' O((N+M)D) shortest edit script; gives up (returns false) beyond `max_d` edits.
bool myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
           std::size_t max_d, std::vector<Edit>& script) {
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  // The edit count never exceeds n + m, so the search is capped at the smaller of that and max_d.
  // v holds the furthest x reached on each diagonal k, at index off + k.
  const long limit = std::min<long>(n + m, static_cast<long>(max_d));
  const long off = limit + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * limit + 3), 0);
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= limit && found < 0; ++d) {
    // trace[d] keeps diagonals -d..d of v as they stood before step d, which the backtrack below
    // reads as the result of step d - 1.
    trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
    for (long k = -d; k <= d; k += 2) {
      // Step down, an insertion from b, from diagonal k + 1 when at the lower edge or when that
      // neighbour got further; otherwise step right, a deletion from a, from k - 1.
      long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1]
                                                                        : v[off + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  // Budget exhausted; `script` is left as it was and the caller falls back to one block splice.
  if (found < 0) return false;
  long x = n, y = m;
  std::vector<Edit> rev;
  // Backtracks from (n, m). For each d it finds the diagonal the step came from, emits Keeps for
  // the snake back to where the edit ended, then the edit itself. The script is built in reverse
  // and flipped at the end.
  for (long d = found; d > 0; --d) {
    const auto& prev = trace[static_cast<std::size_t>(d)];  // state after step d - 1
    auto at = [&](long k) { return prev[static_cast<std::size_t>(k + d)]; };
    long k = x - y;
    bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    long pk = down ? k + 1 : k - 1;
    long px = at(pk), py = px - pk;
    long sx = down ? px : px + 1;  // where the snake after the edit starts
    while (x > sx) {
      rev.push_back(Edit::Keep);
      --x, --y;
    }
    rev.push_back(down ? Edit::Insert : Edit::Delete);
    x = px, y = py;
  }
  // The snake reached at d = 0 is all Keeps; x equals y here.
  while (x > 0) {
    rev.push_back(Edit::Keep);
    --x;
  }
  script.assign(rev.rbegin(), rev.rend());
  return true;
}

}  // namespace

std::expected<void, std::string> splice_text_diffed(Document& doc, const ObjId& text,
                                                    std::string_view new_text) {
  if (doc.object_type(text) != ObjType::Text)
    return std::unexpected(std::string("not a text object"));
  if (!vesk_base::utf8::valid(new_text)) return std::unexpected(std::string("new text is not valid UTF-8"));
  const std::string old = doc.text(text);
  std::string_view a = old, b = new_text;

  // Equal bytes can stop mid-character. For example, "é" (C3 A9) against "è" (C3 A8) share one
  // byte, which is not a boundary, so the prefix backs off to 0.
  std::size_t prefix = 0, limit = std::min(a.size(), b.size());
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  while (prefix > 0 && (!vesk_base::utf8::is_boundary(a, prefix) || !vesk_base::utf8::is_boundary(b, prefix))) --prefix;
  std::size_t suffix = 0;
  // Shrinking the limit stops the suffix from overlapping the prefix in the shorter string. For
  // example, "aa" against "aaa" gives prefix 2 and suffix 0.
  limit -= prefix;
  while (suffix < limit && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  while (suffix > 0 && (!vesk_base::utf8::is_boundary(a, a.size() - suffix) ||
                        !vesk_base::utf8::is_boundary(b, b.size() - suffix)))
    --suffix;
  std::string_view mid_a = a.substr(prefix, a.size() - prefix - suffix);
  std::string_view mid_b = b.substr(prefix, b.size() - prefix - suffix);
  if (mid_a.empty() && mid_b.empty()) return {};

  auto ca = split(mid_a), cb = split(mid_b);
  // Budget of roughly twenty million steps keeps a huge paste from stalling a frame.
  std::size_t max_d = std::min<std::size_t>(1000, 20'000'000 / (ca.size() + cb.size() + 1) + 1);
  std::vector<Edit> script;
  // A pure insertion or a pure deletion needs no diff and becomes one splice.
  if (ca.empty() || cb.empty() || !myers(ca, cb, max_d, script))
    return doc.splice_text(text, prefix, mid_a.size(), mid_b);

  // Walk the script, joining each run of deletions and insertions into one splice.
  std::size_t pos = prefix, ia = 0, ib = 0, i = 0;
  std::size_t boff = 0;
  while (i < script.size()) {
    if (script[i] == Edit::Keep) {
      pos += width_of(ca[ia]);
      boff += width_of(cb[ib]);
      ++ia, ++ib, ++i;
      continue;
    }
    std::size_t del = 0, ins_from = boff;
    while (i < script.size() && script[i] != Edit::Keep) {
      if (script[i] == Edit::Delete) {
        del += width_of(ca[ia++]);
      } else {
        boff += width_of(cb[ib++]);
      }
      ++i;
    }
    // The deleted bytes vanish at `pos`, so only the inserted bytes move `pos` forward afterwards.
    auto r = doc.splice_text(text, pos, del, mid_b.substr(ins_from, boff - ins_from));
    if (!r) return r;
    pos += boff - ins_from;
  }
  return {};
}

}  // namespace vesk_doc
