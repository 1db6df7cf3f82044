// Both scripts of the bridge's wire run in the engine's JavaScript engine against a small stand-in
// for a frame (its window, document and the relay's message handler), and the relay's message is
// read by the parser they are written for: a call from the page reaches this side as the page
// made it, and the reply written here settles the page's promise.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/glib_handles.hpp"
#include "shell/page_wire.hpp"

namespace {

using nlohmann::json;
using zel::platform::adopt;
using zel::platform::Owned;

// One frame: DOM events go to the listeners of their type (window and document alike); the
// message handler keeps each message and the resolver of its reply promise.
constexpr const char* kFrame = R"JS(
var listeners = {};
var posted = [];
var replies = [];
function on(type, fn) { (listeners[type] = listeners[type] || []).push(fn); }
function dispatch(event) { (listeners[event.type] || []).forEach(function (fn) { fn(event); }); return true; }
function CustomEvent(type, init) { this.type = type; this.detail = init && init.detail; }
var document = {addEventListener: on, dispatchEvent: dispatch};
var window = this;
window.addEventListener = on;
window.top = window;
window.location = {href: "https://app.zelora.app/inbox?x=1"};
window.webkit = {messageHandlers: {zelBridge: {postMessage: function (message) {
  posted.push(message);
  return new Promise(function (resolve) { replies.push(resolve); });
}}}};
)JS";

class Frame {
 public:
  Frame() : context_(adopt(jsc_context_new())) {
    run(kFrame);
    run(std::string(zel::page_script()));
    run(std::string(zel::relay_script()));
  }

  std::string run(const std::string& source) {
    Owned<JSCValue> value = adopt(jsc_context_evaluate(context_.get(), source.c_str(), -1));
    Owned<JSCException> exception = adopt(jsc_context_get_exception(context_.get()));
    if (exception) {
      ADD_FAILURE() << jsc_exception_get_message(exception.get()) << " in " << source;
      jsc_context_clear_exception(context_.get());
      return {};
    }
    return value && jsc_value_is_string(value.get())
               ? zel::platform::take_text(jsc_value_to_string(value.get()))
               : std::string();
  }

 private:
  Owned<JSCContext> context_;
};

TEST(PageWireScripts, ACallCrossesTheRelayAndItsReplySettlesThePromise) {
  Frame frame;
  frame.run(R"JS(
    var settled = [];
    window.__ZEL_IPC__.invoke("plugin:zel-app|set_badge", {count: 3.5, text: "a\nb\"c"})
        .then(function (v) { settled.push("value " + JSON.stringify(v)); },
              function (e) { settled.push("error " + e); });
    window.__ZEL_IPC__.invoke("plugin:zel-app|notify")
        .then(function (v) { settled.push("value " + JSON.stringify(v)); },
              function (e) { settled.push("error " + e); });
  )JS");
  ASSERT_EQ(frame.run("String(posted.length)"), "2");

  const auto first = zel::parse_relay_message(frame.run("posted[0]"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().id, 1);
  EXPECT_EQ(first.value().command, "plugin:zel-app|set_badge");
  EXPECT_EQ(first.value().args, (json{{"count", 3.5}, {"text", "a\nb\"c"}}));
  EXPECT_EQ(first.value().frame_url, "https://app.zelora.app/inbox?x=1");
  EXPECT_TRUE(first.value().top_frame);
  const auto second = zel::parse_relay_message(frame.run("posted[1]"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value().id, 2);
  EXPECT_EQ(second.value().args, json::object()) << "a call without arguments sends an empty object";

  // Answered out of order, each under its own id.
  const std::string error = zel::reply_text(second.value().id, zel::fail("not allowed"));
  const std::string value = zel::reply_text(first.value().id, json{{"ok", true}});
  frame.run("replies[1](" + json(error).dump() + "); replies[0](" + json(value).dump() + ");");
  EXPECT_EQ(frame.run("settled.join('|')"), "error not allowed|value {\"ok\":true}");
}

TEST(PageWireScripts, AFrameIsToldApartAndChannelMessagesArriveInOrder) {
  Frame frame;
  frame.run("window.top = {}; window.__ZEL_IPC__.invoke('plugin:x|y', {});");
  const auto call = zel::parse_relay_message(frame.run("posted[0]"));
  ASSERT_TRUE(call) << call.error();
  EXPECT_FALSE(call.value().top_frame);

  frame.run(R"JS(
    var got = [];
    var channel = new window.__ZEL_IPC__.Channel(function (m) { got.push(JSON.stringify(m)); });
    var sent = JSON.stringify(channel);
  )JS");
  EXPECT_EQ(frame.run("sent"), "\"__ZEL_CHANNEL__:1\"");
  // Message 1 before 0: the page sees them in their order.
  for (const auto& [index, message] : {std::pair{1, json{{"progress", 2}}}, std::pair{0, json("start")}}) {
    frame.run(zel::channel_delivery_script(zel::channel_message(1, index, message)));
  }
  EXPECT_EQ(frame.run("got.join('|')"), "\"start\"|{\"progress\":2}");
}

}  // namespace
