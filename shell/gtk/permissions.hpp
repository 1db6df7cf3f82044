#pragma once

#include "shell/gtk/window.hpp"

namespace zel::gtk {

void connect_permission_requests(WebKitWebView* view, Window* rec);
// A dialog closed without a choice (its close button, Escape) denies and remembers nothing.
void show_permission_prompt(GtkWindow* parent, const PermissionPrompt& prompt, PermissionPromptAnswer answer);

}  // namespace zel::gtk
