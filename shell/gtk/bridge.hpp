// The transport of the page-to-native bridge on WebKitGTK.
//
// The page script (from the window's PageBridge) goes into every frame at document start, in the
// page's own world. Beside it, in an isolated script world which the page's scripts cannot reach, a
// relay picks up the page's "zel:ipc-call" events and posts them to a script message handler that
// exists only in that world, wrapped in an envelope with what the relay reads of its own frame. The
// handler passes the envelope on as a PageMessage with the window's label, the engine's main-frame
// address and the document's number; the engine's reply object becomes the PageReply. Channel
// messages go back as "zel:ipc-channel" events dispatched in the relay's world. What the envelope
// means, and who may call what, is decided above the shell (commands/bridge.hpp).
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/gtk/gtk_shell.hpp"

namespace zel::gtk {

// Connects the window's bridge (when it has one) to its view's content manager, before the view
// loads anything.
void attach_bridge(WindowRec* rec, WebKitUserContentManager* content);

// Dispatches a channel message in the relay's world of the view's current document.
void deliver_to_page(WebKitWebView* view, std::string_view message);

}  // namespace zel::gtk
