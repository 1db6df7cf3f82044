#include "shell/gtk/bridge.hpp"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/glib_handles.hpp"

namespace zel::gtk {

using platform::adopt;
using platform::Owned;
using platform::retain;
using platform::take_text;

namespace {

// Names the page never sees: the world exists only for the relay.
constexpr const char* kWorld = "zel-bridge";
constexpr const char* kHandler = "zelBridge";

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

// The engine's reply object for one message, answered at most once, and let go unanswered when
// nobody answers.
struct HeldReply {
  WebKitScriptMessageReply* reply = nullptr;
  Owned<JSCContext> context;
  HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(retain(c)) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
  void answer(const std::string& text) {
    if (reply == nullptr) return;
    Owned<JSCValue> value = adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(std::exchange(reply, nullptr));
  }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  PageMessage message;
  message.window = rec->label;
  const char* uri = webkit_web_view_get_uri(rec->view);
  message.engine_url = uri != nullptr ? uri : "";
  message.page = rec->page;
  if (jsc_value_is_string(value)) message.text = take_text(jsc_value_to_string(value));
  auto held = std::make_shared<HeldReply>(reply, jsc_value_get_context(value));
  rec->bridge.on_message(message, [held](const std::string& text) { held->answer(text); });
  return TRUE;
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

void attach_bridge(WindowRec* rec, WebKitUserContentManager* content) {
  if (!rec->bridge.on_message) return;
  // Every web view has a content manager of its own, so a message arriving on it comes from this
  // view. Disconnected when the window goes (GtkShell::forget_window).
  g_signal_connect(content, "script-message-with-reply-received::zelBridge", G_CALLBACK(on_message), rec);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
  add_script(content, rec->bridge.page_script.c_str(), nullptr);
  add_script(content, kRelayScript, kWorld);
}

void deliver_to_page(WebKitWebView* view, std::string_view message) {
  using nlohmann::json;
  std::string script = "document.dispatchEvent(new CustomEvent(\"zel:ipc-channel\", {detail: " +
                       json(std::string(message)).dump(-1, ' ', true, json::error_handler_t::replace) +
                       "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zel::gtk
