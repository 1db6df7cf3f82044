/*
 * Carries a page's calls to native code, and answers and channel messages back, as text. A call
 * goes from invoke through the relay to parse_relay_message, which makes a PageRequest of it; when
 * that fails, relay_call_id can still recover the id. reply_text builds the text the relay hands
 * to the page, where the promise pending under that id is settled. Channel messages take another
 * way: channel_message numbers one, channel_delivery_script wraps it in a script, and the page
 * puts them in order by index. The C++ functions keep no state between calls; pending calls and
 * open channels live in the page script.
 */
#include "shell/page_wire.hpp"

#include <optional>

#include "base/json_depth.hpp"

namespace zel {

namespace {

using nlohmann::json;

// The page-side API. It keeps its own references to what it uses, so a page script that replaces a
// global later does not break calls already wired.
constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__ZEL_IPC__")) return;
  var CALL = "zel:ipc-call", REPLY = "zel:ipc-reply", MESSAGE = "zel:ipc-channel";
  var PREFIX = "__ZEL_CHANNEL__:";
  var doc = document, stringify = JSON.stringify, parse = JSON.parse, Evt = CustomEvent, P = Promise;
  var hasOwn = Object.prototype.hasOwnProperty;
  var pending = Object.create(null), channels = Object.create(null);
  var nextCall = 1, nextChannel = 1;

  function Channel(onmessage) {
    if (!(this instanceof Channel)) throw new TypeError("Channel must be called with new");
    var id = nextChannel++, expected = 0, early = Object.create(null), self = this;
    Object.defineProperty(this, "id", {value: id, enumerable: true});
    this.onmessage = typeof onmessage === "function" ? onmessage : null;
    channels[id] = function (index, message) {
      early[index] = {message: message};
      while (hasOwn.call(early, expected)) {
        var next = early[expected];
        delete early[expected];
        expected += 1;
        if (typeof self.onmessage === "function") {
          try { self.onmessage(next.message); } catch (e) { setTimeout(function () { throw e; }); }
        }
      }
    };
  }
  Channel.prototype.toJSON = function () { return PREFIX + this.id; };
  Channel.prototype.close = function () { delete channels[this.id]; };
  Object.freeze(Channel.prototype);

  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      if (typeof cmd !== "string") throw new TypeError("the command must be a string");
      var id = nextCall++;
      var text = stringify({id: id, cmd: cmd, args: args === undefined ? {} : args});
      pending[id] = {resolve: resolve, reject: reject};
      doc.dispatchEvent(new Evt(CALL, {detail: text}));
    });
  }

  doc.addEventListener(REPLY, function (event) {
    var reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    if (!reply || !hasOwn.call(pending, reply.id)) return;
    var entry = pending[reply.id];
    delete pending[reply.id];
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
  });
  doc.addEventListener(MESSAGE, function (event) {
    var m;
    try { m = parse(event.detail); } catch (e) { return; }
    if (m && hasOwn.call(channels, m.channel)) channels[m.channel](m.index, m.message);
  });

  Object.defineProperty(window, "__ZEL_IPC__", {
    value: Object.freeze({invoke: invoke, Channel: Channel}),
    configurable: false, enumerable: false, writable: false
  });
})();
)JS";

// The relay, in the isolated world. It listens on the window in the capture phase, so it sees a
// call before any listener of the page on the way down to the document.
constexpr const char* kRelayScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.zelBridge;
  if (!handler) return;
  window.addEventListener("zel:ipc-call", function (event) {
    var call = event.detail;
    if (typeof call !== "string") return;
    // The id travels beside the request too: this engine's parser takes text the native side refuses
    // (half a surrogate pair), and the refusal must still reach the call that made it.
    var id = null;
    try {
      var request = JSON.parse(call);
      if (request && typeof request.id === "number") id = request.id;
    } catch (e) {}
    // A line each for the id, whether this is the top frame and the frame's address (an address has
    // no line breaks), then the request as the page wrote it: nothing escaped, nothing to unescape.
    var message = JSON.stringify(id) + "\n" + (window === window.top) + "\n" + String(window.location.href) +
                  "\n" + call;
    handler.postMessage(message).then(function (reply) {
      document.dispatchEvent(new CustomEvent("zel:ipc-reply", {detail: String(reply)}));
    }, function () {});
  }, true);
})();
)JS";

// The relay's message in its parts: three lines, then the request.
struct RelayLines {
  // These are views into the relay's text and stay valid only as long as that text does.
  std::string_view id;
  std::string_view top;
  std::string_view url;
  std::string_view request;
};

// Cuts at the first three line breaks only, so the request may hold line breaks of its own:
// "7\ntrue\nu\n{}" gives id "7", top "true", url "u" and request "{}". Fewer than three breaks
// give nullopt; empty parts are accepted here and left to the callers.
std::optional<RelayLines> relay_lines(std::string_view text) {
  RelayLines lines;
  for (std::string_view* line : {&lines.id, &lines.top, &lines.url}) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    *line = text.substr(0, end);
    // Steps over the line break too, so the next part starts at its own first character.
    text.remove_prefix(end + 1);
  }
  lines.request = text;
  return lines;
}

}  // namespace

// Both scripts are string literals, so the views stay valid for the whole run of the program.
std::string_view page_script() { return kPageScript; }

std::string_view relay_script() { return kRelayScript; }

// Checks the frame line, then the nesting, then the JSON, and answers the same "invalid call"
// whichever step refuses. The result owns its strings and values and does not depend on `text`
// afterwards.
Result<PageRequest> parse_relay_message(std::string_view text) {
  const std::optional<RelayLines> lines = relay_lines(text);
  // Only the two exact words pass, which is what lets the comparison further down read anything
  // but "true" as a subframe.
  if (!lines || (lines->top != "true" && lines->top != "false")) return fail("invalid call");
  // Measured on the raw text before a tree is built from it: running out of stack on deep nesting
  // is not an exception that the catch below could turn into an error.
  if (!json_nesting_within(lines->request)) return fail("invalid call");
  try {
    json request = json::parse(lines->request);
    if (!request.is_object()) return fail("invalid call");
    auto cmd = request.find("cmd");
    // The string check here is what keeps get_ref below from throwing.
    if (cmd == request.end() || !cmd->is_string()) return fail("invalid call");
    // Taken out of the parsed request rather than copied; absent ones stay null.
    PageRequest message;
    // Moving the value out leaves a null under its key and erases nothing, so the `cmd` iterator
    // found earlier stays valid.
    if (auto id = request.find("id"); id != request.end()) message.id = std::move(*id);
    message.command = std::move(cmd->get_ref<std::string&>());
    if (auto args = request.find("args"); args != request.end()) message.args = std::move(*args);
    message.frame_url = std::string(lines->url);
    message.top_frame = lines->top == "true";
    return message;
  } catch (const json::exception&) {
    return fail("invalid call");
  }
}

// Reads the first line alone and never parses the request, so it works for a request that
// parse_relay_message refuses.
json relay_call_id(std::string_view text) {
  const std::optional<RelayLines> lines = relay_lines(text);
  if (!lines || !json_nesting_within(lines->id)) return nullptr;
  // With exceptions off, malformed text gives a discarded value, which is not a number and so ends
  // as null like the relay's own "null". The line "7" gives 7.
  json id = json::parse(lines->id, nullptr, false);
  return id.is_number() ? id : json(nullptr);
}

std::string reply_text(const json& id, const Result<json>& answer) {
  // Error texts may carry bytes of file names that are not UTF-8; they must not stop the answer.
  const auto text = [](const json& value) {
    // Compact output with UTF-8 left as it is; invalid bytes become the replacement character,
    // where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // Written out rather than built as an object and printed, which would copy the value; the keys in
  // the order such an object prints them.
  if (answer.ok()) return R"({"id":)" + text(id) + R"(,"ok":true,"value":)" + text(answer.value()) + "}";
  // For id 7 and the error "invalid call" this gives {"error":"invalid call","id":7,"ok":false}.
  return R"({"error":)" + text(answer.error()) + R"(,"id":)" + text(id) + R"(,"ok":false})";
}

// Indexes must run from 0 without gaps for each channel: the page holds a message back until all
// earlier ones have arrived, so a skipped index would stall every later one. Channel 3, index 0
// and message "a" give {"channel":3,"index":0,"message":"a"}.
std::string channel_message(std::uint64_t channel, std::uint64_t index, json message) {
  return json{{"channel", channel}, {"index", index}, {"message", std::move(message)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

// Dumping the text as a JSON string makes it a script literal with quotes and line breaks escaped:
// {"channel":3} becomes "{\"channel\":3}". The page's parse of event.detail then undoes the inner
// layer. Here non-ASCII characters are escaped as well, so the script is plain ASCII as long as it
// holds this message alone.
std::string channel_delivery_script(std::string_view message) {
  return "document.dispatchEvent(new CustomEvent(\"zel:ipc-channel\", {detail: " +
         json(std::string(message)).dump(-1, ' ', true, json::error_handler_t::replace) + "}));";
}

}  // namespace zel
