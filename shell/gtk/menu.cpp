// The application menu on GTK: a GtkApplication menu bar (GMenu), shown by GtkApplicationWindow.
// Every item activates one action, "app.menu-item", with the item's id as its target; shortcuts
// are that action's accelerators.
#include <array>
#include <string_view>
#include <utility>

#include "platform/glib_handles.hpp"
#include "shell/accelerator.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window.hpp"

namespace zel::gtk {

namespace {

// Turns the client's submenus into a GMenu model plus a list of accelerators, installs both on the
// GtkApplication and routes a chosen item back to the client. The whole menu is built before the
// application is touched; then the handler is stored, the actions are registered on the first
// call, and the accelerators and menu bar are set. An activation carries the item's id as a
// string, runs the built-in behaviour for that id first and then calls the client's handler.
constexpr const char* kItemAction = "menu-item";
// A GAction is enabled or disabled as a whole, not per target, so greyed items need a second
// action that stays disabled.
constexpr const char* kDisabledAction = "menu-item-disabled";

// GTK's accelerator text for a parsed one, or "" when GTK has no such key.
std::string gtk_accelerator(const Accelerator& acc) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 16> kNames = {{
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Space", "space"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Escape", "Escape"},
      {"Up", "Up"},
      {"Down", "Down"},
      {"Left", "Left"},
      {"Right", "Right"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"+", "plus"},
  }};
  guint key = GDK_KEY_VoidSymbol;
  for (const auto& [name, gdk_name] : kNames) {
    if (acc.key == name) {
      key = gdk_keyval_from_name(gdk_name);
    }
  }
  // One-character keys are tested before the F keys, so "F" is the letter while "F5" is looked up
  // by name. The cast through unsigned char keeps a byte above 127 from turning into a huge code
  // point.
  if (key == GDK_KEY_VoidSymbol && acc.key.size() == 1) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(acc.key[0])));
  } else if (key == GDK_KEY_VoidSymbol && acc.key.starts_with('F')) {
    key = gdk_keyval_from_name(acc.key.c_str());
  }
  unsigned mods = 0;
  if (acc.ctrl) {
    mods |= GDK_CONTROL_MASK;
  }
  if (acc.shift) {
    mods |= GDK_SHIFT_MASK;
  }
  if (acc.alt) {
    mods |= GDK_MOD1_MASK;
  }
  if (acc.super) {
    mods |= GDK_SUPER_MASK;
  }
  auto modifiers = static_cast<GdkModifierType>(mods);
  // An unknown name leaves GDK_KEY_VoidSymbol, and GTK itself refuses some keys, such as a
  // modifier on its own. The empty result tells append_item to register no shortcut.
  if (key == GDK_KEY_VoidSymbol || key == 0 || !gtk_accelerator_valid(key, modifiers)) {
    return {};
  }
  return platform::take_text(gtk_accelerator_name(key, modifiers));
}

// GTK files accelerators under action and target together, so this must name the same pair the
// menu item carries. The id "quit" gives "app.menu-item::quit".
std::string detailed_action(const std::string& id) {
  platform::Owned<GVariant> target = platform::adopt(g_variant_new_string(id.c_str()));
  return platform::take_text(
      g_action_print_detailed_name((std::string("app.") + kItemAction).c_str(), target.get()));
}

struct BuiltMenu {
  platform::Owned<GMenu> bar = platform::adopt(g_menu_new());
  std::vector<std::pair<std::string, std::string>> accels;  // detailed action, GTK accelerator
};

// Adds one item to the section and, if it is enabled and its shortcut can be expressed in GTK,
// notes the accelerator in `built`. A shortcut that fails to parse or has no GTK key costs only
// the shortcut; the item still appears.
void append_item(GMenu* section, const std::string& id, const std::string& label, const std::string& shortcut,
                 bool enabled, BuiltMenu& built) {
  platform::Owned<GMenuItem> item = platform::adopt(g_menu_item_new(label.c_str(), nullptr));
  std::string action = std::string("app.") + (enabled ? kItemAction : kDisabledAction);
  // The new variant is floating and the menu item takes it over, so it is not released here.
  g_menu_item_set_action_and_target_value(item.get(), action.c_str(), g_variant_new_string(id.c_str()));
  g_menu_append_item(section, item.get());
  if (shortcut.empty() || !enabled) {
    return;
  }
  if (auto parsed = parse_accelerator(shortcut, build_shortcut_profile())) {
    std::string accel = gtk_accelerator(*parsed);
    if (!accel.empty()) {
      built.accels.emplace_back(detailed_action(id), accel);
    }
  }
}

}  // namespace

// Needs the application object and fails without it. It may be called again later: the menu bar
// and the handler are replaced, while the two actions are kept.
Result<void> GtkShell::set_app_menu(std::vector<Submenu> menus, MenuHandler on_item) {
  if (!application_) {
    return fail("no application object");
  }
  BuiltMenu built;
  for (const Submenu& menu : menus) {
    platform::Owned<GMenu> submenu = platform::adopt(g_menu_new());
    platform::Owned<GMenu> section = platform::adopt(g_menu_new());
    auto close_section = [&] {
      // Empty sections are dropped, so leading, trailing or doubled separators leave no stray
      // lines: A, separator, separator, B gives just the sections [A] and [B].
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      }
      // The submenu holds its own reference by now. `section` is null until the separator branch
      // makes a new one, which must happen before the next item is appended.
      section.reset();
    };
    for (const MenuItem& item : menu.items) {
      if (item.id == kMenuSeparator) {
        close_section();
        section = platform::adopt(g_menu_new());
        continue;
      }
      // A disabled submenu disables each of its items, whatever their own flag says.
      append_item(section.get(), item.id, item.label, item.accelerator, menu.enabled && item.enabled, built);
    }
    close_section();
    g_menu_append_submenu(built.bar.get(), menu.label.c_str(), G_MENU_MODEL(submenu.get()));
  }

  // A new object instead of an assignment into the old one, so a handler that is still running
  // keeps its own function alive.
  menu_handler_ = std::make_shared<MenuHandler>(std::move(on_item));
  GActionMap* actions = G_ACTION_MAP(application_.get());
  // One registration is enough, because the callback reads `menu_handler_` at each activation and
  // so finds the latest handler.
  if (g_action_map_lookup_action(actions, kItemAction) == nullptr) {
    platform::Owned<GSimpleAction> action =
        platform::adopt(g_simple_action_new(kItemAction, G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       std::string id = g_variant_get_string(target, nullptr);
                       self->run_default_menu_item(id);
                       // Copied: the handler may replace the menu while it runs.
                       std::shared_ptr<MenuHandler> handler = self->menu_handler_;
                       if (handler && *handler) (*handler)(self->app(), id);
                     }),
                     this);
    g_action_map_add_action(actions, G_ACTION(action.get()));
    platform::Owned<GSimpleAction> disabled =
        platform::adopt(g_simple_action_new(kDisabledAction, G_VARIANT_TYPE_STRING));
    g_simple_action_set_enabled(disabled.get(), FALSE);
    g_action_map_add_action(actions, G_ACTION(disabled.get()));
  }
  // Each call replaces the accelerators of that detailed action, so if two items share an id, the
  // later shortcut wins.
  for (const auto& [action, accel] : built.accels) {
    const gchar* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(application_.get(), action.c_str(), accels);
  }
  gtk_application_set_menubar(application_.get(), G_MENU_MODEL(built.bar.get()));
  return {};
}

// "quit" is dealt with before a window is looked up, so it works with none open. Ids not known
// here do nothing and are left to the client's handler.
void GtkShell::run_default_menu_item(const std::string& id) {
  if (id == "quit") {
    request_exit(0);
    return;
  }
  Window* rec = nullptr;
  GtkWindow* active = gtk_application_get_active_window(application_.get());
  for (const auto& [label, candidate] : windows_) {
    if (candidate->gtk_window() == active) {
      rec = candidate.get();
    }
  }
  // Reached when no window is active or the active one has no record in `windows_`.
  if (rec == nullptr) {
    rec = find(kMainWindow);
  }
  if (rec == nullptr) {
    return;
  }
  static constexpr std::array<std::pair<std::string_view, const char*>, 6> kEditing = {{
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},
      {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE},
      {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  }};
  // The web view carries out the command itself, so it acts on the page's own selection and undo
  // history.
  for (const auto& [name, command] : kEditing) {
    if (id == name) {
      webkit_web_view_execute_editing_command(rec->view(), command);
    }
  }
  if (id == "close-window") {
    gtk_window_close(rec->gtk_window());  // the same close request as the window's button
  } else if (id == "minimize") {
    gtk_window_iconify(rec->gtk_window());
  } else if (id == "zoom") {
    // Works as a toggle on the window's present state, so choosing it twice restores the window.
    if (gtk_window_is_maximized(rec->gtk_window())) {
      gtk_window_unmaximize(rec->gtk_window());
    } else {
      gtk_window_maximize(rec->gtk_window());
    }
  }
}

}  // namespace zel::gtk
