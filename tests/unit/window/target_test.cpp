#include "window/target.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "window/init_scripts.hpp"

namespace {

using zel::window::resolve_target;

// The first host is the one in the default address. In the table, the bypass value changes the
// address for the second host but not for the first.
const std::array<std::string, 2> kHosts = {"app.zelora.app", "staging.zelora.app"};
const char* kDefault = "https://app.zelora.app/inbox";

// One row of the table. Exactly one of the two expected fields is set, and a null expect_href
// selects the error branch.
struct TargetCase {
  std::optional<std::string> override_text;
  std::optional<std::string> bypass;
  const char* expect_href;   // nullptr when refused
  const char* expect_error;  // when refused
};

TEST(Target, OverrideTable) {
  const TargetCase cases[] = {
      {std::nullopt, std::nullopt, "https://app.zelora.app/inbox", nullptr},
      {"", std::nullopt, "https://app.zelora.app/inbox", nullptr},
      {" \t\n\u3000 ", std::nullopt, "https://app.zelora.app/inbox", nullptr},
      {"  https://staging.zelora.app/x?y=1#z \u00a0", std::nullopt, "https://staging.zelora.app/x?y=1#z",
       nullptr},
      {"https://APP.zelora.app:443/a", std::nullopt, "https://app.zelora.app/a", nullptr},
      {"http://app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"https://app.zelora.app:8443/", std::nullopt, nullptr, "origin not allowed"},
      {"https://user@app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"https://:pw@app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"https://evil-app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"https://x.app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"https://app.zelora.app./", std::nullopt, nullptr, "origin not allowed"},
      {"https://app.zelora.app.evil.com/", std::nullopt, nullptr, "origin not allowed"},
      {"https://evil.com\\@app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"wss://app.zelora.app/", std::nullopt, nullptr, "origin not allowed"},
      {"not a url", std::nullopt, nullptr, "invalid URL"},
      {"/inbox", std::nullopt, nullptr, "invalid URL"},
      {"https://", std::nullopt, nullptr, "invalid URL"},
      // Staging bypass: form-urlencoded, existing query first, fragment last.
      {"https://staging.zelora.app/p?x=1#f", "a b",
       "https://staging.zelora.app/p?x=1&x-vercel-protection-bypass=a+b&x-vercel-set-bypass-cookie=true#f",
       nullptr},
      {"https://staging.zelora.app/p", "t&k=v",
       "https://staging.zelora.app/p?x-vercel-protection-bypass=t%26k%3Dv&x-vercel-set-bypass-cookie=true",
       nullptr},
      // A token with the characters a user name or password would carry, each encoded.
      {"https://staging.zelora.app/p", "me@example.org:pa/ss;w=rd",
       "https://staging.zelora.app/"
       "p?x-vercel-protection-bypass=me%40example.org%3Apa%2Fss%3Bw%3Drd&x-vercel-set-"
       "bypass-cookie=true",
       nullptr},
      {"https://staging.zelora.app/p", "", "https://staging.zelora.app/p", nullptr},
      {"https://app.zelora.app/p", "a b", "https://app.zelora.app/p", nullptr},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.override_text.value_or("<unset>"));
    auto r = resolve_target(c.override_text, kDefault, kHosts, c.bypass);
    if (c.expect_href != nullptr) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value().href(), c.expect_href);
    } else {
      ASSERT_FALSE(r.ok()) << r.value().href();
      EXPECT_EQ(r.error(), c.expect_error);
    }
  }
}

TEST(Target, TrimsOnlyUnicodeWhiteSpace) {
  using zel::window::trim_unicode_whitespace;
  // Line separator, no-break space and ideographic space go from the ends, while the plain space
  // between x and y stays.
  EXPECT_EQ(trim_unicode_whitespace("\u2028\u00a0x y\u3000"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");  // zero width space is not White_Space
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  // Both ends are multi-byte characters, so trimming must work on whole code points and not cut
  // into their bytes.
  EXPECT_EQ(trim_unicode_whitespace("한국"), "한국");
}

TEST(InitScripts, EmbedValuesAsJson) {
  std::string boot =
      zel::window::boot_handover_script("zel", "https://app.zelora.app/a?b=\"c\"</script>", kHosts);
  EXPECT_NE(boot.find("\"zel:\""), std::string::npos);
  EXPECT_NE(boot.find("\"https://app.zelora.app/a?b=\\\"c\\\"</script>\""), std::string::npos);
  std::string app = zel::window::app_descriptor_script(kHosts, "0.4.1", "linux");
  EXPECT_NE(app.find("[\"app.zelora.app\",\"staging.zelora.app\"]"), std::string::npos);
  EXPECT_NE(app.find("version: \"0.4.1\", platform: \"linux\""), std::string::npos);
  EXPECT_EQ(zel::window::descriptor_platform(zel::config::Profile::Macos), "macos");
  EXPECT_EQ(zel::window::descriptor_platform(zel::config::Profile::Linux), "linux");
}

}  // namespace
