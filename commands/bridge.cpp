#include "commands/bridge.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.hpp"
#include "config/permissions.hpp"
#include "url/url.hpp"

namespace zel::commands {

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

// Per window, the channels of the document shown: the index of each one's next message.
struct PageChannels {
  std::uint64_t page = 0;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<std::uint64_t>>> next;
};

// Per window: the engine's address as last parsed, which changes only with navigation, and the
// channels.
struct BridgeWindow {
  std::string engine_url;
  std::optional<url::Url> engine;  // engine_url parsed
  PageChannels channels;
};

// Touched on the main thread only (messages and channel openings arrive there).
struct Bridge {
  App app;
  std::vector<CommandGroup> groups;
  std::map<std::string, BridgeWindow, std::less<>> windows;
};

// The window's engine address parsed; parsed again only when it is another address.
const url::Url* engine_address(BridgeWindow& window, const std::string& address) {
  if (window.engine_url != address) {
    window.engine_url = address;
    window.engine = url::parse(address);
  }
  return window.engine ? &*window.engine : nullptr;
}

// Opens channel `id` of the page that sent `from`.
Channel open_channel(const std::shared_ptr<Bridge>& bridge, const PageMessage& from, std::uint64_t id) {
  PageChannels& channels = bridge->windows[from.window].channels;
  if (channels.page != from.page) channels = PageChannels{from.page, {}};
  auto& next = channels.next[id];
  if (!next) next = std::make_shared<std::atomic<std::uint64_t>>(0);
  return Channel{
      id, [app = bridge->app, window = from.window, page = from.page, id, next = next](json message) {
        std::uint64_t index = next->fetch_add(1);
        std::string payload = json{{"channel", id}, {"index", index}, {"message", std::move(message)}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
        app.shell->post([app, window, page, payload = std::move(payload)] {
          app.shell->send_to_page(window, page, payload);
        });
      }};
}

void answer(const std::shared_ptr<Bridge>& bridge, const PageMessage& message, const PageReply& reply) {
  Result<BridgeMessage> parsed = parse_bridge_message(message.text);
  if (!parsed) {
    reply(bridge_reply(bridge_call_id(message.text), Error{parsed.error()}));
    return;
  }
  BridgeMessage& m = parsed.value();
  // A command finishing on another thread answers through the main thread, where replies go.
  LaterAnswer later = [app = bridge->app, reply, id = m.id](const CommandAnswer& answer) {
    app.shell->post([reply, text = bridge_reply(id, answer)] { reply(text); });
  };
  // Commands open their channels while they run, so the opener need not own anything.
  const ChannelOpener channels = [&bridge, &message](std::uint64_t id) {
    return open_channel(bridge, message, id);
  };
  std::optional<CommandAnswer> now;
  try {
    PageCall call{message.window, message.engine_url,   std::move(m.frame_url),
                  m.top_frame,    std::move(m.command), std::move(m.args)};
    call.engine = engine_address(bridge->windows[message.window], message.engine_url);
    now = dispatch_page_call(bridge->app, bridge->groups, config::grant_table(), std::move(call), channels,
                             std::move(later));
  } catch (const std::exception& e) {
    now = fail(std::string("bridge failure: ") + e.what());
  }
  if (now) reply(bridge_reply(m.id, *now));
}

}  // namespace

std::string_view page_bridge_script() { return kPageScript; }

PageBridge make_page_bridge(const App& app, std::vector<CommandGroup> groups) {
  auto bridge = std::make_shared<Bridge>(Bridge{app, std::move(groups), {}});
  return PageBridge{std::string(kPageScript), [bridge](const PageMessage& message, const PageReply& reply) {
                      answer(bridge, message, reply);
                    }};
}

}  // namespace zel::commands
