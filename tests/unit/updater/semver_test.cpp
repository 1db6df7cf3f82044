/*
 * Covers parsing, ordering and v-stripping of version strings. A text goes through parse_semver,
 * whose result holds no value when the text is malformed, and the parsed values then go to
 * compare. The ordering tests therefore rely on their inputs being strict versions. The tests
 * share no state and can run in any order.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace zel::updater {
namespace {

TEST(SemVer, ParsesOnlyStrictVersions) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"0.4.1", true},
      {"10.20.30", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0+build.5", true},
      {"1.0.0-rc.1+sha.abc", true},
      {"1.0.0-0A.is.legal", true},
      {"0.4", false},
      {"0.4.1.2", false},
      {"01.4.1", false},
      {"0.04.1", false},
      {"1.0.0-01", false},
      {"1.0.0-", false},
      {"1.0.0-a..b", false},
      {"1.0.0+", false},
      {"v0.4.1", false},
      {" 0.4.1", false},
      {"0.4.1 ", false},
      {"1.0.0-a_b", false},
      {"", false},
      {"a.b.c", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

TEST(SemVer, KeepsParts) {
  auto v = parse_semver("1.22.333-rc.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
}

TEST(SemVer, StripsOneLeadingV) {
  EXPECT_EQ(strip_v("v0.4.2"), "0.4.2");
  EXPECT_EQ(strip_v("0.4.2"), "0.4.2");
  // One v is removed, not a run of them, so the remainder still fails strict parsing, as v0.4.1
  // does above.
  EXPECT_EQ(strip_v("vv0.4.2"), "v0.4.2");
}

// Each version is lower than the next one.
TEST(SemVer, PrecedenceOrder) {
  const char* ascending[] = {
      "0.4.0",      "0.4.1",        "0.4.2-rc.1",    "0.4.2",         "0.4.9",
      "0.4.10",     "0.5.0",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
      "2.0.0",      "10.0.0"};
  // Compares neighbours, and i + 1 keeps the last index in range. At i = 4 the pair is 0.4.9 and
  // 0.4.10, which a plain text comparison would put the wrong way round.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    // Stops the test here, because the comparisons below dereference both optionals.
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemVer, BuildMetadataDoesNotOrder) {
  EXPECT_EQ(compare(*parse_semver("0.4.1+a"), *parse_semver("0.4.1+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare(*parse_semver("0.4.1+a"), *parse_semver("0.4.1")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace zel::updater
