#include "base/text.hpp"

namespace zel::base {

Utf8Sequence read_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // The ranges of the second byte keep overlong forms, surrogates and values past U+10FFFF out, so
  // that a sequence fails at the first byte that cannot belong to it.
  std::size_t continuations = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    continuations = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    continuations = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    continuations = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t length = 1;
  for (; length <= continuations; ++length) {
    if (i + length >= s.size()) return {std::nullopt, length};
    const auto b = static_cast<unsigned char>(s[i + length]);
    if (b < lo || b > hi) return {std::nullopt, length};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, length};
}

std::optional<std::uint32_t> next_scalar(std::string_view s, std::size_t& i) {
  const Utf8Sequence sequence = read_utf8(s, i);
  if (!sequence.scalar) return std::nullopt;
  i += sequence.length;
  return *sequence.scalar;
}

std::string cut_scalars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
    if (!next_scalar(text, i)) ++i;
  }
  return std::string(text.substr(0, i));
}

}  // namespace zel::base
