// The web view's context menu, fit for one window and in the client's one language: nothing that
// opens a second window or repeats a click, every entry kept labelled in Korean (entries the client
// cannot label go), and for a link "open in the browser" (the same external opening as a click,
// with its repeat guard) and "copy link address". Developer entries only appear where developer
// extras are on, which the engine itself decides.
#pragma once

#include <functional>
#include <string>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "window/navigation.hpp"

namespace zel::window {

inline constexpr const char* kOpenInBrowserItem = "open-in-browser";
inline constexpr const char* kCopyLinkItem = "copy-link-address";

// Pure: what to keep, how to label it and what to add for a menu. A link that is not http(s),
// mailto: or tel: gets no "open in the browser". Separators stay only between entries that stay.
ContextMenuPlan context_menu_plan(const ContextMenuRequest& request);

// The menu handler logs "CONTEXT_MENU entries=<the entries shown, in order>"; the item handler
// opens or copies the link.
std::function<ContextMenuPlan(const ContextMenuRequest&)> make_context_menu_handler(base::DiagnosticLog log);
std::function<void(const std::string&, const std::string&)> make_context_item_handler(
    NavigationContext context);

}  // namespace zel::window
