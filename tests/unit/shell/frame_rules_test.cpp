/*
 * Runs the JSON rules built by frame_rules_json through a small evaluator and checks, for each
 * address, whether it is blocked as the main frame and as a child frame. The two verdicts are
 * independent, since a rule counts only for the load context it names.
 */
#include "shell/frame_rules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

namespace {

// Evaluates the rules as the engine does for one document load: the last matching rule decides,
// "ignore-previous-rules" undoing the blocks before it.
bool blocked(const nlohmann::json& rules, const std::string& url, const std::string& context) {
  bool block = false;
  for (const auto& rule : rules) {
    const auto& trigger = rule["trigger"];
    // Only the first context of a rule is read. The rules are const here, so a rule lacking one of
    // the keys read would be undefined behaviour rather than a null value.
    if (trigger["load-context"][0] != context) continue;
    if (!std::regex_search(url, std::regex(trigger["url-filter"].get<std::string>(), std::regex::icase)))
      continue;
    // Assigned, not accumulated: a later matching rule of another type turns an earlier true back
    // to false.
    block = rule["action"]["type"] == "block";
  }
  return block;
}

TEST(FrameRules, MainFrameKeepsOnlyTheClientsOwnAddresses) {
  const std::vector<std::string> hosts{"app.zelora.app", "staging.zelora.app"};
  const auto rules = nlohmann::json::parse(zel::frame_rules_json(hosts, "zel"));
  struct Case {
    const char* url;
    bool top_blocked;
    bool frame_blocked;
  };
  // Many rows are near misses: an allowed address inside a path, another port or scheme, a longer
  // host, or a letter where the host has a dot.
  const Case cases[] = {
      {"https://app.zelora.app/inbox", false, false},
      {"https://staging.zelora.app/", false, false},
      {"zel://localhost/index.html", false, true},
      {"zel://localhost/boot.js", false, true},
      {"ZEL://localhost/", false, true},
      {"zel://evil/index.html", true, true},
      {"https://example.com/zel://localhost/", true, false},
      {"https://example.com/zel-smoke", true, false},
      {"http://app.zelora.app/inbox", true, false},
      {"https://app.zelora.app:8443/inbox", true, false},
      {"https://app.zelora.app.example.com/", true, false},
      {"https://appxzelora.app/", true, false},
      {"https://evil.com/https://app.zelora.app/", true, false},
      {"mailto:someone@example.com", true, false},
      {"https://zel.localhost/index.html", true, true},
      {"http://zel.localhost:8080/", true, true},
      {"https://zel.localhost.example.com/", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocked(rules, c.url, "top-frame"), c.top_blocked) << c.url;
    EXPECT_EQ(blocked(rules, c.url, "child-frame"), c.frame_blocked) << c.url;
  }
}

}  // namespace
