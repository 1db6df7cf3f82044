/*
 * Converts between UTF-8 bytes and code points. The decoder walks the bytes once and puts U+FFFD
 * in place of what is ill-formed instead of failing, and the encoder appends one code point at a
 * time to a growing buffer. No state is kept between calls, so a sequence split over two inputs is
 * not joined.
 */
#include "url/utf8.hpp"

namespace zel::url::detail {

std::u32string utf8_decode(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Ranges of valid second bytes keep overlong forms and surrogates out.
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0Fu;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07u;
      if (b0 == 0xF0) lo = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point.
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(in[j]);
      if (b < lo || b > hi) {
        ok = false;
        break;
      }
      // Only the second byte has a narrowed range; the later ones may be any continuation byte.
      lo = 0x80;
      hi = 0xBF;
      // Each byte adds six payload bits: E2 82 AC goes through 0x2 and 0x82 to 0x20AC.
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (ok) {
      out.push_back(cp);
      i = j;
    } else {
      // A maximal valid prefix collapses into one replacement character.
      out.push_back(0xFFFD);
      // j rests on the byte that broke the sequence, which is then read again as a new start: E2
      // 82 41 gives U+FFFD and then "A".
      i = j > i + 1 ? j : i + 1;
    }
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
  out.reserve(in.size());
  for (char32_t c : in) utf8_append(out, c);
  return out;
}

}  // namespace zel::url::detail
