#include "shell/page_wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using Answer = zel::Result<json>;

TEST(PageWire, ParsesTheRelayMessageAndWritesReplies) {
  auto m = zel::parse_relay_message(
      "3\ntrue\nhttps://h/x\n"
      R"({"id":3,"cmd":"plugin:zel-app|set_badge","args":{"count":3.0}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value().id, 3);
  EXPECT_EQ(m.value().command, "plugin:zel-app|set_badge");
  EXPECT_TRUE(m.value().args["count"].is_number_float()) << "3.0 must stay a number with a fraction";
  EXPECT_EQ(m.value().frame_url, "https://h/x");
  EXPECT_TRUE(m.value().top_frame);
  // After its three lines the request is the page's text as it is, line breaks and escapes included.
  auto raw = zel::parse_relay_message(
      "null\nfalse\nu\n{\"id\":1,\n\"cmd\":\"c\",\"args\":" + std::string(R"({"t":"a\"b\\c\nd"}})") + "\n");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw.value().id, 1);
  EXPECT_EQ(raw.value().args["t"], "a\"b\\c\nd");
  EXPECT_EQ(raw.value().frame_url, "u");
  EXPECT_FALSE(raw.value().top_frame);

  for (const char* bad :
       {"", "null", "[]", "8\ntrue\nu", "8\ntrue\nu\n", "8\ntrue\nu\nnull", "8\ntrue\nu\n[]",
        "8\ntrue\nu\n{}", "8\ntrue\nu\n{\"cmd\":1}", "8\nyes\nu\n{\"cmd\":\"c\"}",
        "8\nTrue\nu\n{\"cmd\":\"c\"}", "8\ntrue \nu\n{\"cmd\":\"c\"}", "8\ntrue\nu\n{oops",
        // The whole call as one JSON text is not the relay's message.
        "{\"call\":\"{\\\"cmd\\\":\\\"c\\\"}\",\"url\":\"u\",\"top\":true}"}) {
    EXPECT_FALSE(zel::parse_relay_message(bad)) << bad;
  }

  // Nested deeper than any real call: refused before a document exists that would be copied
  // level by level. Depth that real arguments use still parses.
  const auto relay = [](const std::string& request) { return "8\ntrue\nu\n" + request; };
  const auto nested = [](std::size_t depth) {
    return R"({"id":8,"cmd":"c","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_FALSE(zel::parse_relay_message(relay(nested(100000))));
  EXPECT_FALSE(zel::parse_relay_message(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_TRUE(zel::parse_relay_message(relay(nested(20))));
  // A request this side refuses is still answered under the id the relay read.
  const std::string half_pair = relay(R"({"id":8,"cmd":"c","args":{"t":"\ud83d"}})");
  EXPECT_FALSE(zel::parse_relay_message(half_pair));
  EXPECT_EQ(zel::relay_call_id(half_pair), 8);
  EXPECT_EQ(zel::relay_call_id(relay(nested(100000))), 8);
  EXPECT_EQ(zel::relay_call_id("\"8\"\ntrue\nu\n{oops"), nullptr);
  EXPECT_EQ(zel::relay_call_id("null\ntrue\nu\n{oops"), nullptr);
  EXPECT_EQ(zel::relay_call_id("8\ntrue\nu"), nullptr);
  EXPECT_EQ(zel::relay_call_id("{oops"), nullptr);

  EXPECT_EQ(json::parse(zel::reply_text(4, Answer(json{{"a", 1}}))),
            json::parse(R"({"id":4,"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(json::parse(zel::reply_text(5, Answer(zel::fail("unsupported")))),
            json::parse(R"({"id":5,"ok":false,"error":"unsupported"})"));
  // A null answer is a value, not a missing one.
  EXPECT_EQ(json::parse(zel::reply_text("x", Answer(json(nullptr)))),
            json::parse(R"({"id":"x","ok":true,"value":null})"));
  // An error text with bytes that are not UTF-8 still makes a reply.
  std::string reply = zel::reply_text(6, Answer(zel::fail("cannot write /h/\xff.desktop")));
  EXPECT_EQ(json::parse(reply)["id"], 6);
  // The texts themselves, byte for byte: keys in the order an object of them prints in.
  EXPECT_EQ(reply, "{\"error\":\"cannot write /h/\xef\xbf\xbd.desktop\",\"id\":6,\"ok\":false}");
  EXPECT_EQ(zel::reply_text(4, Answer(json{{"b", {1, "q\"t"}}, {"a", nullptr}})),
            R"({"id":4,"ok":true,"value":{"a":null,"b":[1,"q\"t"]}})");
  EXPECT_EQ(zel::reply_text(nullptr, Answer(zel::fail("invalid call"))),
            R"({"error":"invalid call","id":null,"ok":false})");
}

}  // namespace
