// The page-to-native bridge on WebKitGTK.
//
// Two scripts go into every frame at document start. In the page's own world, `__ZEL_IPC__` turns a
// call into a DOM event carrying JSON text. In an isolated script world, which the page's scripts
// cannot reach, a relay picks that event up and posts it to a message handler that exists only in
// that world, adding what it reads of its own frame: the address and whether it is the top frame.
// The native side takes the window label and the main frame's address from the engine and hands
// the call to commands::dispatch_page_call; the answer goes back as the handler's reply and reaches
// the page as another DOM event. A command that finishes on another thread answers later; the reply
// waits for it meanwhile. Iframes reach the handler too, and are refused there.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace zel::gtk {

// Connects the bridge to a web view before it loads anything. `groups` must outlive the view.
void attach_bridge(WebKitWebView* view, const std::string& window_label,
                   const std::vector<CommandGroup>* groups, const App& app);

}  // namespace zel::gtk
