/*
 * Checks who may run which command, and on which addresses. admit takes a grant table, a command
 * name and a caller, and gives back the grant that fits, or null for a refusal; the caller's
 * address may be text or already parsed. The grant it returns carries the scope, which
 * url_in_scope then applies to the address a command is asked to open. origin_matches and
 * glob_matches are also tested on their own, so a failure there can be told from one in the table.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "zel/build_settings.hpp"

namespace {

using zel::config::admit;
using zel::config::Caller;
using zel::config::glob_matches;
using zel::config::origin_matches;

const std::string kProdHost = zel::build::kProductionHost;
const std::string kStagingHost = zel::build::kStagingHost;

// Pins the built-in table row by row, so a command, origin, window or scope cannot be added or
// widened without changing this test as well.
TEST(GrantTable, IsTheResolvedDesktopTable) {
  const auto& table = zel::config::grant_table();
  std::set<std::string> commands;
  for (const auto& row : table) {
    commands.insert(row.command);
    // This has to stop the test on failure, because the next two lines index the grants directly.
    ASSERT_EQ(row.grants.size(), 2u) << row.command;
    EXPECT_EQ(row.grants[0].origin, "https://" + kProdHost);
    EXPECT_EQ(row.grants[1].origin, "https://" + kStagingHost);
    for (const auto& grant : row.grants) {
      // Parsed with the table, and from the grant's own origin.
      ASSERT_TRUE(grant.origin_url.has_value()) << grant.origin;
      EXPECT_EQ(grant.origin_url->href(), grant.origin + "/");
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webviews.empty());
      // Opening an address is the one command with a scope; a scope on another row, or none on
      // this one, fails here.
      EXPECT_EQ(grant.scope.has_value(), row.command == "plugin:opener|open_url") << row.command;
      if (grant.scope) {
        EXPECT_EQ(grant.scope->allow, (std::vector<nlohmann::json>{nlohmann::json{{"url", "https://*"}}}));
        EXPECT_TRUE(grant.scope->deny.empty());
      }
    }
  }
  EXPECT_EQ(commands, (std::set<std::string>{
                          "plugin:zel-app|autostart_set",
                          "plugin:zel-app|autostart_status",
                          "plugin:zel-app|focus_window",
                          "plugin:zel-app|notify_desktop",
                          "plugin:zel-app|open_notification_settings",
                          "plugin:zel-app|permission_status",
                          "plugin:zel-app|request_notification_permission",
                          "plugin:zel-app|set_badge",
                          "plugin:opener|open_url",
                          "plugin:process|restart",
                          "plugin:updater|check",
                          "plugin:updater|download_and_install",
                      }));
  // The set folds repeated names together, so twelve names from thirteen rows would show up here
  // as a difference in size.
  EXPECT_EQ(table.size(), commands.size()) << "a command has two rows";
}

TEST(GrantTable, AdmitsServicePagesInMainOnly) {
  // Example hosts keep the cases below independent of the hosts set for the build.
  const auto table = zel::config::make_grant_table("app.example", "staging.example");
  struct Case {
    std::string url;
    std::string window;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"https://app.example/inbox", "main", true},
      {"https://app.example/", "main", true},
      {"https://app.example", "main", true},
      {"https://app.example/a/b/c?x=1#y", "main", true},
      {"https://app.example:443/inbox", "main", true},  // the default port, spelt out
      {"https://APP.example/inbox", "main", true},      // hosts are case-insensitive
      {"https://staging.example/settings", "main", true},
      {"https://app.example/inbox", "other", false},
      {"https://app.example/inbox", "main2", false},
      {"https://app.example/inbox", "", false},
      {"https://app.example:8443/inbox", "main", false},
      {"http://app.example/inbox", "main", false},
      {"wss://app.example/", "main", false},
      {"https://app.example./inbox", "main", false},
      {"https://evil.example/inbox", "main", false},
      {"https://app.example.evil.example/", "main", false},
      {"https://sub.app.example/", "main", false},
      {"https://xapp.example/", "main", false},
      {"blob:https://app.example/0c1f", "main", false},
      {"zel://localhost/index.html", "main", false},
      {"about:blank", "main", false},
      {"data:text/html,hi", "main", false},
      {"", "main", false},
      {"not a url", "main", false},
  };
  for (const Case& c : cases) {
    // The command is held fixed and is granted to both hosts, so the outcome depends on address
    // and window alone.
    const auto* grant = admit(table, "plugin:zel-app|set_badge", Caller{c.url, c.window, c.window});
    EXPECT_EQ(grant != nullptr, c.admitted) << c.url << " in " << c.window;
  }
  // The page itself is one that is admitted above, so each refusal below is due to the command
  // name. Names are compared exactly: a trailing space or another letter case is enough to be
  // refused.
  Caller page{"https://app.example/inbox", "main", "main"};
  EXPECT_EQ(admit(table, "plugin:zel-push|push_show", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:zel-app|update_start", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:updater|download", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:updater|install", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:process|exit", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:window|show", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:zel-app|set_badge ", page), nullptr);
  EXPECT_EQ(admit(table, "plugin:zel-app|Set_Badge", page), nullptr);
  ASSERT_NE(admit(table, "plugin:opener|open_url", page), nullptr);
  EXPECT_TRUE(admit(table, "plugin:opener|open_url", page)->scope.has_value());
  // The staging grant is the second one; its own scope comes with it.
  const auto* staging = admit(table, "plugin:opener|open_url", {"https://staging.example/x", "main", "main"});
  ASSERT_NE(staging, nullptr);
  // Both origins hold a grant for this command, so the origin shows that admit picked the one for
  // the caller and not simply the first in the row.
  EXPECT_EQ(staging->origin, "https://staging.example");

  // An address parsed already is judged the same way.
  for (const Case& c : cases) {
    const std::optional<zel::url::Url> address = zel::url::parse(c.url);
    // Text that does not parse has no address to hand over; those cases are covered by the loop
    // over plain text above.
    if (!address) continue;
    const auto* grant = admit(table, "plugin:zel-app|set_badge", *address, c.window, c.window);
    EXPECT_EQ(grant != nullptr, c.admitted) << c.url << " in " << c.window << ", parsed";
  }
  // A grant whose origin was never parsed admits nothing: a row added by hand fails closed.
  auto unparsed = table;
  // The copy keeps its origin text and loses just the parsed address, which shows that admit does
  // not fall back to the text.
  for (auto& row : unparsed) {
    for (auto& grant : row.grants) grant.origin_url.reset();
  }
  EXPECT_EQ(admit(unparsed, "plugin:zel-app|set_badge", page), nullptr);
}

TEST(GrantTable, OriginPatternWithPortOrOtherSchemeMeansExactlyThat) {
  // The port is part of the origin. A pattern with 8443 does not cover the default port, and one
  // without a port does not cover 8443, as the parsed cases below show.
  EXPECT_TRUE(origin_matches("https://h.example:8443", "https://h.example:8443/x"));
  EXPECT_FALSE(origin_matches("https://h.example:8443", "https://h.example/x"));
  EXPECT_TRUE(origin_matches("http://h.example", "http://h.example/x"));
  EXPECT_FALSE(origin_matches("http://h.example", "https://h.example/x"));
  EXPECT_FALSE(origin_matches("not a pattern", "https://h.example/x"));
  // Parsed values, as the grant table holds its patterns: a pattern without a host matches nothing.
  const auto url = [](const char* text) { return zel::url::parse(text).value(); };
  EXPECT_TRUE(origin_matches(url("https://h.example"), url("https://H.example:443/x?y")));
  // The host has to match as a whole: a plain prefix comparison would accept "h.example.evil" for
  // "h.example".
  EXPECT_FALSE(origin_matches(url("https://h.example"), url("https://h.example.evil/x")));
  EXPECT_FALSE(origin_matches(url("https://h.example"), url("https://h.example:8443/")));
  // Both sides are equal here and still do not match, because a mailto address has no host to
  // compare.
  EXPECT_FALSE(origin_matches(url("mailto:a@h.example"), url("mailto:a@h.example")));
}

// A pattern has to cover the whole text, and letter case counts. A star may stand for nothing,
// while a question mark needs exactly one character: "m?in" matches "main" but not "min".
TEST(Glob, MatchesStarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "mains", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*", "main", true},
      {"*n", "main", true},
      {"m*x", "main", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"**a", "bbba", true},
      {"https://*", "https://e.com/", true},
      {"https://*", "http://e.com/", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  // Hostile input stays linear: no exponential backtracking.
  EXPECT_FALSE(glob_matches("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

TEST(OpenerScope, AllowsHttpsAddressesOnly) {
  // The first list of a scope is what it allows, the second what it denies.
  zel::config::Scope scope{{nlohmann::json{{"url", "https://*"}}}, {}};
  struct Case {
    const char* address;
    const char* opened;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c"},
      {"https://example.com", "https://example.com/"},
      {"HTTPS://EXAMPLE.com/x", "https://example.com/x"},
      {"http://example.com/", nullptr},
      {"mailto:someone@example.com", nullptr},
      {"tel:+821012345678", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"/relative/path", nullptr},
      {"", nullptr},
      {" https://example.com/", "https://example.com/"},  // the parser trims, the canonical form is opened
  };
  for (const Case& c : cases) {
    std::string opened;
    bool allowed = zel::config::url_in_scope(scope, c.address, &opened);
    EXPECT_EQ(allowed, c.opened != nullptr) << c.address;
    // Both conditions are needed: after a mismatch, already reported above, c.opened may be null
    // and must not be compared as text.
    if (allowed && c.opened) {
      EXPECT_EQ(opened, c.opened);
    }
  }
  zel::config::Scope with_deny{{nlohmann::json{{"url", "https://*"}}},
                               {nlohmann::json{{"url", "https://bad.example/*"}}}};
  EXPECT_TRUE(zel::config::url_in_scope(with_deny, "https://good.example/"));
  EXPECT_FALSE(zel::config::url_in_scope(with_deny, "https://bad.example/x"));
  // Values of another shape allow nothing.
  zel::config::Scope odd{{nlohmann::json("https://*"), nlohmann::json{{"path", "*"}}}, {}};
  EXPECT_FALSE(zel::config::url_in_scope(odd, "https://example.com/"));
}

}  // namespace
