// The transport of the page-to-native bridge on WebKitGTK: the page script and the relay
// (shell/page_wire.hpp) go into every frame at document start, the relay's messages arrive at a
// script message handler of the relay's isolated world on the window's own content manager, are
// parsed there and handed to the window's PageBridge with the window's label, the engine's
// main-frame address and the document's number; the engine's reply object answers the call.
// Channel messages go back as events dispatched in the relay's world.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/gtk/window.hpp"

namespace zel::gtk {

// Connects the window's bridge (when it has one) to its view's content manager, before the view
// loads anything.
void attach_bridge(Window* window, WebKitUserContentManager* content);

// Dispatches a channel message in the relay's world of the view's current document.
void deliver_to_page(WebKitWebView* view, std::string_view message);

}  // namespace zel::gtk
