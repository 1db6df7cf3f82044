#include "shell/gtk/bridge.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "commands/dispatch.hpp"
#include "config/permissions.hpp"

namespace zel::gtk {

namespace {

using nlohmann::json;

// Names the page never sees: the world exists only for the relay.
constexpr const char* kWorld = "zel-bridge";
constexpr const char* kHandler = "zelBridge";
constexpr const char* kStateKey = "zel-bridge-state";

// The page-side API. It keeps its own references to what it uses, so a page script that replaces a
// global later does not break calls already wired.
constexpr const char* kPageScript = R"JS((function () {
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
    var message = JSON.stringify({call: call, id: id, url: String(window.location.href), top: window === window.top});
    handler.postMessage(message).then(function (reply) {
      document.dispatchEvent(new CustomEvent("zel:ipc-reply", {detail: String(reply)}));
    }, function () {});
  }, true);
})();
)JS";

struct BridgeState {
  std::string label;
  const std::vector<CommandGroup>* groups = nullptr;
  App app;
  WebKitWebView* view = nullptr;  // owns this state
  // Bumped when a new document commits: channel messages for an older one are dropped.
  std::uint64_t page = 0;
  // Per channel of the current page, the index of its next message.
  std::map<std::uint64_t, std::shared_ptr<std::atomic<std::uint64_t>>> channel_next;
};

BridgeState* state_of(WebKitWebView* view) {
  return static_cast<BridgeState*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

using WeakView = std::shared_ptr<GWeakRef>;

WeakView weak_view(WebKitWebView* view) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, view);
  return WeakView(ref, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
}

// Runs on the main thread: evaluates the delivery in the relay's world of the page that opened the
// channel, if it is still there.
void deliver(const WeakView& weak, std::uint64_t page, const std::string& payload) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak.get()));
  if (view == nullptr) return;
  BridgeState* state = state_of(view);
  if (state != nullptr && state->page == page) {
    std::string script = "document.dispatchEvent(new CustomEvent(\"zel:ipc-channel\", {detail: " +
                         json(payload).dump(-1, ' ', true, json::error_handler_t::replace) + "}));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  g_object_unref(view);
}

ChannelOpener channel_opener(BridgeState* state) {
  return [state, weak = weak_view(state->view), page = state->page](std::uint64_t id) -> Channel {
    auto& next = state->channel_next[id];
    if (!next) next = std::make_shared<std::atomic<std::uint64_t>>(0);
    return Channel{
        id, [app = state->app, weak, page, id, next = next](json message) {
          std::uint64_t index = next->fetch_add(1);
          std::string payload = json{{"channel", id}, {"index", index}, {"message", std::move(message)}}.dump(
              -1, ' ', false, json::error_handler_t::replace);
          app.shell->post([weak, page, payload = std::move(payload)] { deliver(weak, page, payload); });
        }};
  };
}

// A reply the engine waits for while a command finishes on another thread. Touched on the main
// thread only; the references are let go once the answer is returned.
struct WaitingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

void return_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* result = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// The call's answer when its command gives one at once; nothing when the answer comes through `later`.
std::optional<std::string> answer_call(BridgeState* state, const std::string& text, const LaterAnswer& later,
                                       json& id) {
  Result<commands::BridgeMessage> message = commands::parse_bridge_message(text);
  if (!message) return commands::bridge_reply(commands::bridge_call_id(text), Error{message.error()});
  const commands::BridgeMessage& m = message.value();
  id = m.id;
  const char* uri = webkit_web_view_get_uri(state->view);
  commands::PageCall call{state->label, uri != nullptr ? uri : "", m.frame_url, m.top_frame, m.command,
                          m.args};
  std::optional<CommandAnswer> answer = commands::dispatch_page_call(
      state->app, *state->groups, config::grant_table(), call, channel_opener(state), later);
  if (!answer) return std::nullopt;
  return commands::bridge_reply(m.id, *answer);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  BridgeState* state = state_of(WEBKIT_WEB_VIEW(data));
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s != nullptr ? s : "";
    g_free(s);
  }
  JSCContext* context = jsc_value_get_context(value);
  // A later answer is posted, so it runs after this handler has parked the reply below.
  auto waiting = std::make_shared<WaitingReply>();
  auto id = std::make_shared<json>(nullptr);
  LaterAnswer later;
  if (state != nullptr) {
    later = [app = state->app, waiting, id](const CommandAnswer& answer) {
      std::string reply_text = commands::bridge_reply(*id, answer);
      app.shell->post([waiting, reply_text = std::move(reply_text)] {
        if (waiting->reply == nullptr) return;
        return_reply(waiting->reply, waiting->context, reply_text);
        webkit_script_message_reply_unref(std::exchange(waiting->reply, nullptr));
        g_object_unref(std::exchange(waiting->context, nullptr));
      });
    };
  }
  std::optional<std::string> answer;
  try {
    answer = state != nullptr ? answer_call(state, text, later, *id)
                              : commands::bridge_reply(nullptr, fail("invalid call"));
  } catch (const std::exception& e) {
    answer = commands::bridge_reply(*id, fail(std::string("bridge failure: ") + e.what()));
  }
  if (answer) {
    return_reply(reply, context, *answer);
  } else {
    waiting->reply = webkit_script_message_reply_ref(reply);
    waiting->context = JSC_CONTEXT(g_object_ref(context));
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  BridgeState* state = state_of(view);
  if (state == nullptr) return;
  ++state->page;
  state->channel_next.clear();
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                             nullptr)
          : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void attach_bridge(WebKitWebView* view, const std::string& window_label,
                   const std::vector<CommandGroup>* groups, const App& app) {
  auto* state = new BridgeState{window_label, groups, app, view, 0, {}};
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer data) { delete static_cast<BridgeState*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Every web view has a content manager of its own, so a message arriving on it comes from this
  // view. Connected for as long as the view lives; the state it reads belongs to the view.
  g_signal_connect_object(content, "script-message-with-reply-received::zelBridge", G_CALLBACK(on_message),
                          view, static_cast<GConnectFlags>(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
  add_script(content, kPageScript, nullptr);
  add_script(content, kRelayScript, kWorld);
}

}  // namespace zel::gtk
