/*
 * Runs tables of inputs through the whole-seconds parser, the UTF-8 check and the search for the
 * hidden flag, comparing each answer with the expected one. The environment readers are tried on a
 * real variable of the process, which their test sets, changes and finally removes. Input that is
 * refused shows up as nullopt or false, never as a partly read value.
 */
#include "base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zel::base::parse_whole_seconds;

// Accepted is one optional plus followed by decimal digits up to the end; leading zeros do not
// matter. 18446744073709551615 is the largest 64-bit value, and one more must be refused instead
// of wrapping round to 0.
TEST(WholeSeconds, Grammar) {
  struct Case {
    const char* text;
    // nullopt means the text is refused as a whole: "30s" must not be read as 30.
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"30", 30},
      {"+30", 30},
      {"007", 7},
      {"86400", 86400},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"3 0", std::nullopt},
      {"30s", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_whole_seconds(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(EnvReaders, TextPresenceAndInvalidUtf8) {
  ::setenv("ZEL_TEST_TEXT", "play", 1);
  EXPECT_EQ(zel::base::env_text("ZEL_TEST_TEXT"), "play");
  ::setenv("ZEL_TEST_TEXT", "", 1);
  EXPECT_EQ(zel::base::env_text("ZEL_TEST_TEXT"), "");
  EXPECT_TRUE(zel::base::env_present("ZEL_TEST_TEXT"));
  ::setenv("ZEL_TEST_TEXT", "caf\xe9", 1);  // Latin-1, not UTF-8
  EXPECT_EQ(zel::base::env_text("ZEL_TEST_TEXT"), std::nullopt);
  // A variable that is unset and one that is not valid UTF-8 both read as nullopt; only the
  // presence check tells them apart.
  EXPECT_TRUE(zel::base::env_present("ZEL_TEST_TEXT"));
  EXPECT_EQ(zel::base::env_whole_seconds("ZEL_TEST_TEXT"), std::nullopt);
  ::unsetenv("ZEL_TEST_TEXT");
  EXPECT_EQ(zel::base::env_text("ZEL_TEST_TEXT"), std::nullopt);
  EXPECT_FALSE(zel::base::env_present("ZEL_TEST_TEXT"));
}

TEST(Utf8Check, ShortestFormsOfScalarsWithoutNul) {
  using namespace std::string_view_literals;
  struct Case {
    // The sv literals carry their length, so the zero byte in the middle of "a\0b" is part of the
    // input. A plain C string would end after the a.
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {""sv, true},
      {"caf\xc3\xa9"sv, true},
      {"\xe2\x82\xac"sv, true},
      {"\xef\xbf\xbf"sv, true},      // U+FFFF: a noncharacter, still a scalar value
      {"\xf4\x8f\xbf\xbf"sv, true},  // U+10FFFF, the last one
      {"a\0b"sv, false},
      {"\xc0\xaf"sv, false},          // '/' in two bytes
      {"\xe0\x80\xaf"sv, false},      // and in three
      {"\xed\xa0\x80"sv, false},      // U+D800, a surrogate
      {"\xf4\x90\x80\x80"sv, false},  // past U+10FFFF
      {"\xe2\x82"sv, false},          // cut short
      {"a\x80"sv, false},             // a continuation byte on its own
      {"\xf8\x88\x80\x80\x80"sv, false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes bytes that cannot be printed, which keeps ill-formed input readable in
    // a failure message.
    EXPECT_EQ(zel::base::is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

// An argument counts only if it equals the flag in full, so another case, an attached value or a
// trailing space does not match. Position and repetition make no difference.
TEST(HiddenFlag, ExactMatchAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"zelora"}, false},
      {{"zelora", "--hidden"}, true},
      {{"zelora", "--hidden", "--hidden"}, true},
      {{"zelora", "x", "--hidden", "y"}, true},
      {{"--hidden"}, true},  // the program path counts too
      {{"zelora", "--HIDDEN"}, false},
      {{"zelora", "--hidden=1"}, false},
      {{"zelora", "--hidden "}, false},
      {{"zelora", "-hidden"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::base::has_hidden_flag(c.args), c.hidden) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
