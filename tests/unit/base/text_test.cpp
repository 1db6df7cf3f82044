// The UTF-8 decoder that both the page-facing text helpers and the URL parser read through.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using zel::base::next_scalar;
using zel::base::read_utf8;

// The sequences of `text` one after another: the scalar in hex, or "?" for an ill-formed one,
// with the bytes it took.
std::string sequences(std::string_view text) {
  std::string out;
  // The loop head has no increment: i moves by the reported length, which must be at least 1 even
  // for an ill-formed sequence, or the loop would not end.
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = read_utf8(text, i);
    char buffer[24];
    if (sequence.scalar) {
      std::snprintf(buffer, sizeof buffer, "%X/%zu ", static_cast<unsigned>(*sequence.scalar),
                    sequence.length);
    } else {
      std::snprintf(buffer, sizeof buffer, "?/%zu ", sequence.length);
    }
    out += buffer;
    i += sequence.length;
  }
  return out;
}

// An ill-formed sequence takes the bytes that could still begin a valid one, and at least one
// byte. E2 82 only lacks a third byte, so both go together as ?/2. After E0 the second byte must
// be A0 or higher, so in E0 80 AF each byte is reported on its own.
TEST(Utf8, EachIllFormedSequenceTakesItsLongestPossibleStart) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"ASCII", "a\x7f", "61/1 7F/1 "},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "E9/2 20AC/3 1F600/4 "},
      {"the largest scalar", "\xf4\x8f\xbf\xbf", "10FFFF/4 "},
      {"a stray continuation byte",
       "\x80"
       "a",
       "?/1 61/1 "},
      {"overlong two bytes", "\xc0\xaf", "?/1 ?/1 "},
      {"overlong three bytes", "\xe0\x80\xaf", "?/1 ?/1 ?/1 "},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", "?/1 ?/1 ?/1 ?/1 "},
      {"a surrogate", "\xed\xa0\x80", "?/1 ?/1 ?/1 "},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "?/1 ?/1 ?/1 ?/1 "},
      {"no lead byte at all", "\xf5\xff", "?/1 ?/1 "},
      {"cut short by the end", "\xe2\x82", "?/2 "},
      {"cut short by the next character",
       "\xf0\x9f\x98"
       "a",
       "?/3 61/1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(sequences(c.bytes), c.expected) << c.what;
}

TEST(Utf8, NextScalarAdvancesOnlyPastAWellFormedSequence) {
  // One complete three-byte sequence, U+20AC, followed by the first two bytes of another.
  const std::string text = "\xe2\x82\xac\xe2\x82";
  std::size_t i = 0;
  EXPECT_EQ(next_scalar(text, i), 0x20ACu);
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(next_scalar(text, i), std::nullopt);
  // The index still points at the ill-formed bytes, so a caller that loops must stop or skip them
  // itself, for instance by the length that read_utf8 reports.
  EXPECT_EQ(i, 3u);
}

}  // namespace
