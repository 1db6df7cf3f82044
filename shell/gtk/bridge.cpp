/*
 * Carries calls from page scripts to the window's bridge and sends answers and channel messages
 * back. Attaching installs the message handler and both scripts; each message is then parsed and
 * either refused at once or passed on with a callback that holds the engine's reply object.
 * Channel messages take a separate way, as a script run in the relay's world.
 */
#include "shell/gtk/bridge.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/glib_handles.hpp"
#include "shell/gtk/webkit_handles.hpp"
#include "shell/page_wire.hpp"

namespace zel::gtk {

using platform::adopt;
using platform::Owned;
using platform::retain;
using platform::take_text;

namespace {

// The engine's reply object for one message, answered at most once, and let go unanswered when
// nobody answers.
struct HeldReply {
  Owned<WebKitScriptMessageReply> reply;
  Owned<JSCContext> context;
  // Holds its own references, because the answer may come after the signal handler has returned.
  HeldReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(retain(r)), context(retain(c)) {}
  void answer(const std::string& text) {
    // The reply is reset after its first use, so a second answer does nothing.
    if (!reply) return;
    Owned<JSCValue> value = adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
    reply.reset();
  }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A value that is not a string becomes empty text and takes the same path through the parser.
  const std::string text = jsc_value_is_string(value) ? take_text(jsc_value_to_string(value)) : std::string();
  auto held = std::make_shared<HeldReply>(reply, jsc_value_get_context(value));
  Result<PageRequest> request = parse_relay_message(text);
  if (!request) {
    // No parsed request exists here, so the call's id is taken from the raw text to let the error
    // reach its caller.
    held->answer(reply_text(relay_call_id(text), Error{request.error()}));
    return TRUE;
  }
  PageMessage message{window->label(), window->address(), window->page(), std::move(request.value())};
  // The callback shares ownership of the reply and copies the id, since `message` ends with this
  // handler.
  window->bridge().on_message(message, [held, id = message.request.id](const Result<nlohmann::json>& answer) {
    held->answer(reply_text(id, answer));
  });
  return TRUE;
}

// A null `world` puts the script in the page's own world, where the page's scripts run.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  const Owned<WebKitUserScript> script =
      adopt(world != nullptr
                ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                   nullptr, nullptr)
                : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The manager takes its own reference, so ours may be dropped on return.
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

void attach_bridge(Window* window, WebKitUserContentManager* content) {
  // A window without a message callback gets neither handler nor scripts.
  if (!window->bridge().on_message) return;
  // Every web view has a content manager of its own, so a message arriving on it comes from this
  // view. Disconnected when the window goes (the window's destructor).
  g_signal_connect(content, "script-message-with-reply-received::zelBridge", G_CALLBACK(on_message), window);
  // Registered after the signal is connected, so no message can arrive without a listener.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kRelayHandler, kRelayWorld);
  add_script(content, std::string(page_script()).c_str(), nullptr);
  add_script(content, std::string(relay_script()).c_str(), kRelayWorld);
}

void deliver_to_page(WebKitWebView* view, std::string_view message) {
  const std::string script = channel_delivery_script(message);
  // No completion callback is given, so a script that fails goes unreported here.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kRelayWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zel::gtk
