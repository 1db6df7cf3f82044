/*
 * Calls the "zel-push" commands with JSON arguments and compares the answer, printed as text, with
 * a table. Arguments are decoded first: a bad one is reported by its key, and a call that decodes
 * still ends in "unsupported". Names outside the command set come back as "not handled".
 */
#include "commands/zel_push.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/support.hpp"

namespace {

using nlohmann::json;

TEST(ZelPush, DecodesThenAnswersUnsupported) {
  zel::test::CommandsWorld w;
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // "unsupported", or the key the argument error must name
  };
  // A null items counts as given while a missing one is an error. overflow may be left out but
  // must be an integer when present, and the smallest 64-bit value still decodes.
  const std::vector<Case> cases = {
      {"push_show", R"({"items": null, "origin": "o"})", "unsupported"},
      {"push_show", R"({"items": [1], "overflow": -9223372036854775808, "origin": ""})", "unsupported"},
      {"push_show", R"({"overflow": 1, "origin": "o"})", "items"},
      {"push_show", R"({"items": null})", "origin"},
      {"push_show", R"({"items": null, "overflow": 1.5, "origin": "o"})", "overflow"},
      {"push_show", R"({"items": null, "overflow": "1", "origin": "o"})", "overflow"},
      {"push_show", R"({"items": null, "overflow": 1.5})", "overflow"},  // decoded in order
      {"push_set_context", "{}", "unsupported"},
      {"push_set_context", R"({"userKey": "u", "path": null})", "unsupported"},
      {"push_set_context", R"({"userKey": 3})", "userKey"},
      {"push_set_context", R"({"userKey": null, "path": false})", "path"},
      {"push_token", R"({"anything": [1, 2]})", "unsupported"},
      {"push_clear", "{}", "unsupported"},
      {"push_status", "{}", "unsupported"},
      {"push_take_tap", "{}", "unsupported"},
      {"push_delete_token", "{}", "unsupported"},
  };
  for (const Case& c : cases) {
    std::string answer = zel::test::shown_answer(w.call("zel-push", c.command, json::parse(c.args)));
    if (std::string(c.answer) == "unsupported") {
      EXPECT_EQ(answer, "error:unsupported") << c.command << " " << c.args;
    } else {
      // Compares the start of the message, up to the command name, so the reason that follows may
      // be reworded freely.
      EXPECT_TRUE(answer.starts_with("error:invalid argument `" + std::string(c.answer) + "` of command " +
                                     c.command))
          << c.command << " " << c.args << " -> " << answer;
    }
  }
  // PUSH_TOKEN differs from push_token above in case alone, so command names are matched exactly.
  for (const char* unknown : {"register_listener", "remove_listener", "set_badge", "PUSH_TOKEN"}) {
    EXPECT_EQ(zel::test::shown_answer(w.call("zel-push", unknown)), "not handled") << unknown;
  }
}

}  // namespace
