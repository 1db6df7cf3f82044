// The application menu: 파일, 편집 and 창 with the shell's standard items, then 이동 with reload,
// back and forward.
#pragma once

#include <functional>

#include "shell/app.hpp"

namespace zel::window {

// 파일 (close-window, quit), 편집 (undo, redo, cut, copy, paste, select-all), 창 (minimize, zoom).
std::vector<Submenu> default_menus();

// "이동" (Go): "reload" 새로고침 CmdOrCtrl+R, "back" 뒤로 Cmd+[, "forward" 앞으로 Cmd+].
Submenu navigation_menu();

// Acts on the main window's page for the three items above; every other id (the default menus'
// own items, anything else) is not this handler's.
// `on_reload`: called first at each reload the user asks for; true when it has reloaded the page
// its own way.
MenuHandler make_menu_handler(std::function<bool()> on_reload = {});

// Sets the application menu and its handler.
Result<void> install_app_menu(const App& app, std::function<bool()> on_reload = {});

}  // namespace zel::window
