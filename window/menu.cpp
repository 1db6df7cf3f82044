/*
 * Describes the application menu as plain data and turns clicks on its navigation items into
 * actions on the main window. Items and actions are tied only by their id strings, so an id
 * changed in navigation_menu must change in make_menu_handler too.
 */
#include "window/menu.hpp"

namespace zel::window {

std::vector<Submenu> default_menus() {
  const MenuItem separator{kMenuSeparator, "", "", true};
  // Editing shortcuts (Ctrl+C, Ctrl+Z, ...) stay unbound: the web view handles them natively, and a
  // page's own editors must still see the keys.
  return {
      Submenu{"파일",
              {MenuItem{"close-window", "창 닫기", "CmdOrCtrl+W", true}, separator,
               MenuItem{"quit", "종료", "CmdOrCtrl+Q", true}},
              true},
      Submenu{"편집",
              {MenuItem{"undo", "실행 취소", "", true}, MenuItem{"redo", "다시 실행", "", true}, separator,
               MenuItem{"cut", "잘라내기", "", true}, MenuItem{"copy", "복사", "", true},
               MenuItem{"paste", "붙여넣기", "", true}, MenuItem{"select-all", "모두 선택", "", true}},
              true},
      Submenu{
          "창", {MenuItem{"minimize", "최소화", "", true}, MenuItem{"zoom", "확대/축소", "", true}}, true},
  };
}

Submenu navigation_menu() {
  return Submenu{"이동",
                 {
                     MenuItem{"reload", "새로고침", "CmdOrCtrl+R", true},
                     MenuItem{"back", "뒤로", "Cmd+[", true},
                     MenuItem{"forward", "앞으로", "Cmd+]", true},
                 },
                 true};
}

MenuHandler make_menu_handler(std::function<bool()> on_reload) {
  // The handler owns on_reload, so whatever that callback captured lives as long as the handler is
  // kept.
  return [on_reload = std::move(on_reload)](const App& app, const std::string& id) {
    // Without a main window nothing happens, and on_reload is not asked either.
    if (!app.shell->has_window(kMainWindow)) {
      return;
    }
    if (id == "reload") {
      // An empty std::function throws when called, so it is tested first; empty or answering
      // false, it falls through to the native reload.
      if (on_reload && on_reload()) return;
      (void)app.shell->reload(kMainWindow);  // a native reload: also works on a page whose scripts are stuck
    } else if (id == "back") {
      (void)app.shell->eval_script(kMainWindow, "history.back()");
    } else if (id == "forward") {
      (void)app.shell->eval_script(kMainWindow, "history.forward()");
    }
  };
}

Result<void> install_app_menu(const App& app, std::function<bool()> on_reload) {
  std::vector<Submenu> menus = default_menus();
  // Appended last, which puts it after 창 in the menu order.
  menus.push_back(navigation_menu());
  return app.shell->set_app_menu(std::move(menus), make_menu_handler(std::move(on_reload)));
}

}  // namespace zel::window
