/*
 * Checks the rules a notification's texts must meet: which hrefs pass as paths inside the service,
 * and where a long text is cut. The two limits count differently, hrefs in bytes and cut texts in
 * Unicode scalar values, so the cases mix ASCII with multi-byte characters to tell them apart.
 */
#include "commands/notify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zel::commands::cut_scalars;
using zel::commands::href_acceptable;

// Joins n copies of `unit`. With "가", three bytes but one scalar value, 200 copies make 600 bytes.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(Href, AcceptsOnlyPathsInsideTheService) {
  struct Case {
    std::string href;
    bool accepted;
  };
  // The limit is 512 bytes: a slash and 170 "가" make 1 + 170 * 3 = 511 and pass, while 199 of them
  // make 598 and fail although that is just 200 characters.
  const std::vector<Case> cases = {
      {"/", true},
      {"/받은편지함", true},
      {"/inbox?tab=all#top", true},
      {"/a b", true},
      {"/" + std::string(511, 'a'), true},   // 512 bytes
      {"/" + std::string(512, 'a'), false},  // 513 bytes
      {"/" + repeat("가", 170), true},       // 511 bytes
      {repeat("가", 200), false},            // 600 bytes, and no leading slash
      {"/" + repeat("가", 199), false},      // 598 bytes
      {"", false},
      {"inbox", false},
      {"//x", false},
      {"//", false},
      {"/a\\b", false},
      {"/x?u=https://e.com", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {std::string("/a\0b", 4), false},
      {"/a\x7f", false},
      {"/a\xc2\x85", false},      // U+0085, a C1 control
      {"/a\xc2\x9f", false},      // U+009F
      {"/a\xc2\xa0", true},       // U+00A0, just past the C1 range
      {"/a\xff", false},          // not UTF-8
      {"/a\xed\xa0\x80", false},  // an encoded surrogate
      {"https://app.zelora.app/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(href_acceptable(c.href), c.accepted) << "href of " << c.href.size() << " bytes";
}

TEST(Cut, CountsUnicodeScalarValues) {
  EXPECT_EQ(cut_scalars(std::string(121, 'a'), 120), std::string(120, 'a'));
  EXPECT_EQ(cut_scalars(repeat("가", 200), 200), repeat("가", 200));
  // 201 scalar values lose exactly one, and the cut removes all three of its bytes.
  EXPECT_EQ(cut_scalars(repeat("가", 201), 200), repeat("가", 200));
  EXPECT_EQ(cut_scalars("", 120), "");
  // The emoji takes four bytes but counts as one, so a limit of 1 keeps it whole.
  EXPECT_EQ(cut_scalars("😀x", 1), "😀");
  // A flag is two scalar values: the cut falls between them.
  std::string flag = "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7";  // U+1F1F0 U+1F1F7
  EXPECT_EQ(cut_scalars(std::string(119, 'a') + flag, 120), std::string(119, 'a') + "\xf0\x9f\x87\xb0");
}

TEST(PermissionAnswer, IsAlwaysUnknown) {
  EXPECT_EQ(zel::commands::permission_answer().dump(), R"({"notifications":"unknown"})");
}

}  // namespace
