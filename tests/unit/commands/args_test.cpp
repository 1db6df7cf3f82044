/*
 * Feeds JSON values to the argument decoders of the command layer and checks what each one accepts
 * or refuses. One table pairs a decoder label with the JSON text stored under `k` and the expected
 * outcome; `decoder` turns the label into a callable, and the `shown` overloads flatten results of
 * different types into strings so that they fit the same table. Separate tests pin the error
 * wording, the case-sensitive key lookup and the channel argument, which is opened through a
 * callback of the caller.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zel::commands::any_arg;
using zel::commands::count_arg;
using zel::commands::flag_arg;
using zel::commands::optional_flag_arg;
using zel::commands::optional_i64_arg;
using zel::commands::optional_integer_arg;
using zel::commands::optional_nonempty_text_arg;
using zel::commands::optional_text_arg;
using zel::commands::optional_text_map_arg;
using zel::commands::text_arg;

// A decoder run on {"k": <value>} (or {} for an absent key): the decoded value as JSON text, or
// "error".
using Decode = std::function<std::string(const json& args)>;

// Writes the decoded value back as JSON text, so strings keep their quotes: a decoded text `error`
// would show as `"error"` and cannot be mistaken for the bare word that marks a refusal.
template <class T>
std::string shown(const zel::Result<T>& r) {
  if (!r) return "error";
  if constexpr (std::is_same_v<T, json>) {
    return r.value().dump();
  } else {
    return json(r.value()).dump();
  }
}

// More specialised than the overload above, so overload resolution picks it for optional results.
// An empty optional is a success and shows as the bare word `none`, distinct from `error` and from
// a quoted string.
template <class T>
std::string shown(const zel::Result<std::optional<T>>& r) {
  if (!r) return "error";
  return r.value() ? json(*r.value()).dump() : "none";
}

struct ArgCase {
  const char* type;
  const char* value;  // JSON text of the value under "k"; nullptr: the key is absent
  // Compared as exact text: the value as `dump()` writes it, without spaces, or one of the bare
  // words `error` and `none`.
  const char* expected;
};

// Labels are compared one after another, and a label that matches none falls through to `any_arg`.
// A new kind of row therefore needs its own branch here as well as its label in the table.
Decode decoder(const std::string& type) {
  if (type == "text") return [](const json& a) { return shown(text_arg(a, "k", "cmd")); };
  if (type == "optional text") return [](const json& a) { return shown(optional_text_arg(a, "k", "cmd")); };
  if (type == "flag") return [](const json& a) { return shown(flag_arg(a, "k", "cmd")); };
  if (type == "count") return [](const json& a) { return shown(count_arg(a, "k", "cmd")); };
  if (type == "optional i64") return [](const json& a) { return shown(optional_i64_arg(a, "k", "cmd")); };
  // Both limits are inclusive: the table accepts -2 and 10 and refuses -3 and 11.
  if (type == "optional -2..10") {
    return [](const json& a) { return shown(optional_integer_arg(a, "k", "cmd", -2, 10)); };
  }
  if (type == "optional non-empty text") {
    return [](const json& a) { return shown(optional_nonempty_text_arg(a, "k", "cmd")); };
  }
  if (type == "optional flag") return [](const json& a) { return shown(optional_flag_arg(a, "k", "cmd")); };
  if (type == "text map") return [](const json& a) { return shown(optional_text_map_arg(a, "k", "cmd")); };
  return [](const json& a) { return shown(any_arg(a, "k", "cmd")); };
}

TEST(ArgumentTypes, AcceptAndRefuseAsTheirTableSays) {
  // The number rows sit on the edges of each range. 4294967295 is the largest 32-bit unsigned
  // value and passes as a count, while 4294967296 does not. `3.0` and `1e2` are whole numbers, but
  // nlohmann::json stores them as floating point, as it does 18446744073709551616, one past the
  // 64-bit range. The text map row lists `b` first yet expects `a` first, because nlohmann::json
  // keeps object keys sorted.
  const std::vector<ArgCase> cases = {
      {"text", R"("hi")", R"("hi")"},
      {"text", R"("")", R"("")"},
      {"text", nullptr, "error"},
      {"text", "null", "error"},
      {"text", "1", "error"},
      {"text", "true", "error"},
      {"text", "[\"a\"]", "error"},
      {"optional text", R"("x")", R"("x")"},
      {"optional text", "null", "none"},
      {"optional text", nullptr, "none"},
      {"optional text", "5", "error"},
      {"optional text", "{}", "error"},
      {"flag", "true", "true"},
      {"flag", "false", "false"},
      {"flag", nullptr, "error"},
      {"flag", "null", "error"},
      {"flag", "1", "error"},
      {"flag", "0", "error"},
      {"flag", R"("true")", "error"},
      {"count", "0", "0"},
      {"count", "-0", "0"},
      {"count", "1", "1"},
      {"count", "4294967295", "4294967295"},
      {"count", "4294967296", "error"},
      {"count", "18446744073709551615", "error"},
      {"count", "18446744073709551616", "error"},
      {"count", "-1", "error"},
      {"count", "3.0", "error"},
      {"count", "1e2", "error"},
      {"count", "1.5", "error"},
      {"count", R"("1")", "error"},
      {"count", "null", "error"},
      {"count", "true", "error"},
      {"count", nullptr, "error"},
      {"optional i64", "-9223372036854775808", "-9223372036854775808"},
      {"optional i64", "9223372036854775807", "9223372036854775807"},
      {"optional i64", "9223372036854775808", "error"},
      {"optional i64", "-9223372036854775809", "error"},
      {"optional i64", "0", "0"},
      {"optional i64", "null", "none"},
      {"optional i64", nullptr, "none"},
      {"optional i64", "1.5", "error"},
      {"optional i64", "2.0", "error"},
      {"optional i64", "1E3", "error"},
      {"optional i64", R"("7")", "error"},
      {"optional -2..10", "-2", "-2"},
      {"optional -2..10", "10", "10"},
      {"optional -2..10", "-3", "error"},
      {"optional -2..10", "11", "error"},
      {"optional -2..10", "18446744073709551615", "error"},
      {"optional -2..10", "5.0", "error"},
      {"optional -2..10", "null", "none"},
      {"optional -2..10", nullptr, "none"},
      {"optional non-empty text", R"("x")", R"("x")"},
      {"optional non-empty text", R"("")", "error"},
      {"optional non-empty text", "null", "none"},
      {"optional non-empty text", nullptr, "none"},
      {"optional non-empty text", "1", "error"},
      {"optional flag", "true", "true"},
      {"optional flag", "false", "false"},
      {"optional flag", "null", "none"},
      {"optional flag", nullptr, "none"},
      {"optional flag", "0", "error"},
      {"text map", R"({"b":"2","a":""})", R"([["a",""],["b","2"]])"},
      {"text map", "{}", "[]"},
      {"text map", "null", "[]"},
      {"text map", nullptr, "[]"},
      {"text map", R"({"a":null})", "error"},
      {"text map", R"(["a","b"])", "error"},
      {"text map", R"("a: b")", "error"},
      {"any", "null", "null"},
      {"any", R"([1,{"a":2}])", R"([1,{"a":2}])"},
      {"any", "false", "false"},
      {"any", nullptr, "error"},
  };
  for (const ArgCase& c : cases) {
    json args = json::object();
    // An absent key and a JSON null are different inputs here. The optional decoders treat both as
    // no value, the required ones refuse both, and `any_arg` tells them apart by accepting null
    // only.
    if (c.value != nullptr) args["k"] = json::parse(c.value);
    // Present in every run, so a decoder that objected to keys it was not asked for would fail the
    // accepting rows.
    args["unrelated"] = "ignored";
    EXPECT_EQ(decoder(c.type)(args), c.expected) << c.type << " with " << (c.value ? c.value : "(absent)");
  }
}

TEST(ArgumentTypes, ErrorNamesKeyCommandAndReason) {
  auto missing = count_arg(json::object(), "count", "set_badge");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid argument `count` of command set_badge: command set_badge requires this key");

  auto fraction = count_arg(json{{"count", json::parse("3.0")}}, "count", "set_badge");
  ASSERT_FALSE(fraction);
  EXPECT_EQ(
      fraction.error(),
      "invalid argument `count` of command set_badge: expected an integer from 0 to 4294967295, got a number "
      "with a fraction or exponent");

  auto negative = count_arg(json{{"count", -1}}, "count", "set_badge");
  ASSERT_FALSE(negative);
  // Compares only the part that quotes the offending value; the full sentence is pinned by the
  // fraction case above.
  EXPECT_NE(negative.error().find("got the integer -1"), std::string::npos) << negative.error();

  auto text = flag_arg(json{{"enabled", "true"}}, "enabled", "autostart_set");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "invalid argument `enabled` of command autostart_set: expected true or false, got a string");
}

TEST(ArgumentTypes, KeysAreCaseSensitive) {
  // Both keys differ from `userKey` in case alone, so a lookup that ignored case would find a
  // value. The argument is optional, so a miss has to be a success holding nothing.
  json args{{"userkey", "a"}, {"UserKey", "b"}};
  auto user = optional_text_arg(args, "userKey", "push_set_context");
  ASSERT_TRUE(user);
  EXPECT_FALSE(user.value().has_value());
}

TEST(ChannelArgument, OpensThePagesChannelById) {
  // Records every id that reaches the opener, which lets the test tell a text refused before
  // opening from one refused afterwards.
  std::vector<std::uint64_t> opened;
  zel::CommandCall call;
  call.open_channel = [&](std::uint64_t id) {
    opened.push_back(id);
    return zel::Channel{id, {}};
  };
  call.args = {{"onEvent", "__ZEL_CHANNEL__:42"}};
  auto channel = zel::commands::channel_arg(call, "onEvent", "download_and_install");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel.value().id, 42u);
  EXPECT_EQ(opened, std::vector<std::uint64_t>{42});

  // In turn: no digits, a trailing letter, a negative number, a missing prefix, and a number too
  // large for 64 bits.
  for (const char* bad : {"__ZEL_CHANNEL__:", "__ZEL_CHANNEL__:4x", "__ZEL_CHANNEL__:-1", "42",
                          "__ZEL_CHANNEL__:99999999999999999999999"}) {
    call.args = {{"onEvent", bad}};
    EXPECT_FALSE(zel::commands::channel_arg(call, "onEvent", "download_and_install")) << bad;
  }
  // Still one from the first call: none of the malformed texts got as far as the opener.
  EXPECT_EQ(opened.size(), 1u);

  // The text below is well formed, so only the empty callback can cause the error. Calling an
  // empty `std::function` would throw instead of giving a result.
  call.open_channel = nullptr;
  call.args = {{"onEvent", "__ZEL_CHANNEL__:1"}};
  EXPECT_FALSE(zel::commands::channel_arg(call, "onEvent", "download_and_install"));
}

}  // namespace
