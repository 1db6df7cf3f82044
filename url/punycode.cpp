/*
 * Converts a single label between Unicode and Punycode (RFC 3492), without the "xn--" prefix.
 * ASCII characters are copied first, followed by a dash, and the other code points follow as
 * variable-length numbers that tell which one to insert where. Encoder and decoder must update n,
 * delta and bias in the same steps, so adapt and threshold serve both. Either returns nullopt
 * instead of letting a 32-bit value overflow.
 */
#include "url/punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace zel::url::detail {

namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Picks the bias for the next number from the size of the last one. The first delta is damped
// harder because it also covers the jump from 0x80: 745 with 6 points gives 745 / 700 = 1, and the
// bias becomes 36 * 1 / 39 = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// A digit below this value ends its number; the result stays within 1 to 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// Counts marked positions before a given one (a Fenwick tree).
class PositionCounter {
 public:
  explicit PositionCounter(std::size_t size) : tree_(size + 1, 0) {}
  void add(std::size_t position) {
    // The tree is 1-based, hence the + 1. The expression i & (~i + 1) isolates the lowest set bit,
    // so both loops take a logarithmic number of steps.
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  std::uint32_t count_before(std::size_t position) const {
    std::uint32_t sum = 0;
    for (std::size_t i = position; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<std::uint32_t> tree_;
};

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  if (basic > 0) out.push_back('-');

  // The textbook loop rescans the whole label for every distinct code point, which is quadratic on a
  // long host. The same deltas come from counting, per occurrence, the smaller code points before it.
  std::vector<std::pair<char32_t, std::uint32_t>> pending;  // (code point, position), non-basic only
  PositionCounter smaller(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] < 0x80) {
      smaller.add(i);
    } else {
      pending.emplace_back(input[i], static_cast<std::uint32_t>(i));
    }
  }
  // Orders by code point and then by position, which is the order in which the decoder inserts
  // them.
  std::sort(pending.begin(), pending.end());

  std::uint32_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint32_t bias = kInitialBias;
  std::uint32_t handled = basic;
  for (std::size_t i = 0; i < pending.size();) {
    const char32_t m = pending[i].first;
    // Skipping from n to m costs one full round of handled + 1 insertion slots per code point
    // value. For "bücher" that is (0xFC - 0x80) * 6 = 744.
    delta += std::uint64_t{m - n} * (handled + 1);
    if (delta > kMax) return std::nullopt;
    n = m;
    const std::uint32_t smaller_total = handled;
    std::uint32_t smaller_seen = 0;
    std::size_t j = i;
    for (; j < pending.size() && pending[j].first == n; ++j) {
      const std::uint32_t before = smaller.count_before(pending[j].second);
      // Adds just the smaller code points since the previous occurrence of n. In "bücher" the "b"
      // comes before, so delta is 745 and is written as "kva", giving "bcher-kva".
      delta += before - smaller_seen;
      if (delta > kMax) return std::nullopt;
      smaller_seen = before;
      auto q = static_cast<std::uint32_t>(delta);
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Accounts for the smaller code points after the last occurrence, plus one for moving on to n
    // + 1.
    delta += smaller_total - smaller_seen + 1;
    if (delta > kMax) return std::nullopt;
    ++n;
    // Marked only after the whole run, so that equal code points do not count as smaller than each
    // other.
    for (; i < j; ++i) smaller.add(pending[i].second);
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  std::size_t start = 0;
  // The last dash is the separator: the copied ASCII part may contain dashes, but a dash is not a
  // digit.
  const std::size_t last_dash = input.rfind('-');
  if (last_dash != std::string_view::npos) {
    for (std::size_t i = 0; i < last_dash; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      out.push_back(c);
    }
    start = last_dash + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  std::size_t pos = start;
  while (pos < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      const int digit = decode_digit(input[pos++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<std::uint32_t>(digit);
      // Tested by division before the multiply and add, so neither can wrap around.
      if (d > (kMax - i) / w) return std::nullopt;
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<std::uint32_t>(out.size() + 1);
    // old_i is 0 on the first number only, since each insertion leaves i at 1 or more.
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMax - n) return std::nullopt;
    // One number carries both values: for "kva" after "bcher", i is 745 and count is 6, so n rises
    // by 124 to 0xFC and the remainder 1 is the insert position.
    n += i / count;
    i %= count;
    // Surrogates and values above the Unicode range are refused before they reach the output.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // Moves past the inserted code point, so the next number is counted from the slot after it.
    ++i;
  }
  return out;
}

}  // namespace zel::url::detail
