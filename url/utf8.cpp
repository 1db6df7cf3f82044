/*
 * Converts between UTF-8 bytes and code points in both directions, with the whole-string encoder
 * built on the single-character append.
 */
#include "url/utf8.hpp"

#include "base/text.hpp"

namespace zel::url::detail {

std::u32string utf8_decode(std::string_view in) {
  std::u32string out;
  // One code point per byte is the most the input can yield, so this is enough room.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const base::Utf8Sequence sequence = base::read_utf8(in, i);
    out.push_back(sequence.scalar.value_or(U'\uFFFD'));
    // Must advance by at least one even for an ill-formed sequence, or the loop never ends.
    i += sequence.length;
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC gives E2 here, then 82 and AC from its lower two groups of six bits.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view in) {
  std::string out;
  // A minimum only: non-ASCII characters take two to four bytes and may grow the buffer.
  out.reserve(in.size());
  for (char32_t c : in) utf8_append(out, c);
  return out;
}

}  // namespace zel::url::detail
