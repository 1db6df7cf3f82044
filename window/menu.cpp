#include "window/menu.hpp"

namespace zel::window {

Submenu navigation_menu() {
  return Submenu{"이동",
                 {
                     MenuItem{"reload", "새로고침", "CmdOrCtrl+R", true},
                     MenuItem{"back", "뒤로", "Cmd+[", true},
                     MenuItem{"forward", "앞으로", "Cmd+]", true},
                 },
                 true};
}

MenuHandler make_menu_handler() {
  return [](const App& app, const std::string& id) {
    if (!app.shell->has_window(kMainWindow)) {
      return;
    }
    if (id == "reload") {
      (void)app.shell->reload(kMainWindow);  // a native reload: also works on a page whose scripts are stuck
    } else if (id == "back") {
      (void)app.shell->eval_script(kMainWindow, "history.back()");
    } else if (id == "forward") {
      (void)app.shell->eval_script(kMainWindow, "history.forward()");
    }
  };
}

Result<void> install_app_menu(const App& app) {
  return app.shell->set_app_menu({navigation_menu()}, make_menu_handler());
}

}  // namespace zel::window
