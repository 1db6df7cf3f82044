// The application menu: the shell's default menus, then "이동" with reload, back and forward.
#pragma once

#include "shell/app.hpp"

namespace zel::window {

// "이동" (Go): "reload" 새로고침 CmdOrCtrl+R, "back" 뒤로 Cmd+[, "forward" 앞으로 Cmd+].
Submenu navigation_menu();

// Acts on the main window's page for the three items above; every other id (the default menus'
// own items, anything else) is not this handler's.
MenuHandler make_menu_handler();

// Sets the application menu and its handler.
Result<void> install_app_menu(const App& app);

}  // namespace zel::window
