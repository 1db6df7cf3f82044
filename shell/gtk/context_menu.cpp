// The web view's context menu: the engine's entries by their stock action, the core's plan applied
// (entries dropped, the client's own put first), and the client's entries as actions that report
// back with the link they were shown for.
#include "shell/gtk/context_menu.hpp"

#include <string>
#include <vector>

#include "platform/glib_handles.hpp"

namespace zel::gtk {

namespace {

ContextEntry entry_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return ContextEntry::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return ContextEntry::OpenInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return ContextEntry::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return ContextEntry::Download;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return ContextEntry::Inspect;
    default:
      return ContextEntry::Other;
  }
}

struct Activation {
  Window* rec;
  std::string item;
  std::string link;
};

gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                      gpointer data) {
  auto* rec = static_cast<Window*>(data);
  if (!rec->handlers().on_context_menu) return FALSE;
  ContextMenuRequest request;
  if (webkit_hit_test_result_context_is_link(hit) != FALSE) {
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    request.link_url = link != nullptr ? link : "";
  }
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    items.push_back(item);
    request.entries.push_back(entry_of(webkit_context_menu_item_get_stock_action(item)));
  }
  ContextMenuPlan plan = rec->handlers().on_context_menu(request);
  for (std::size_t i = 0; i < items.size() && i < plan.keep.size(); ++i) {
    if (!plan.keep[i]) webkit_context_menu_remove(menu, items[i]);
  }
  if (!plan.added.empty() && webkit_context_menu_get_n_items(menu) > 0) {
    webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
  }
  for (auto it = plan.added.rbegin(); it != plan.added.rend(); ++it) {
    platform::Owned<GSimpleAction> action = platform::adopt(g_simple_action_new(it->id.c_str(), nullptr));
    // The menu is shown after this handler; the client's data goes with the action.
    g_object_set_data_full(G_OBJECT(action.get()), "zel-activation",
                           new Activation{rec, it->id, request.link_url},
                           [](gpointer p) { delete static_cast<Activation*>(p); });
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer) {
                       auto* a =
                           static_cast<Activation*>(g_object_get_data(G_OBJECT(self), "zel-activation"));
                       if (a->rec->handlers().on_context_item)
                         a->rec->handlers().on_context_item(a->item, a->link);
                     }),
                     nullptr);
    webkit_context_menu_prepend(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), it->label.c_str(), nullptr));
  }
  return FALSE;
}

}  // namespace

void connect_context_menu(WebKitWebView* view, Window* rec) {
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), rec);
}

}  // namespace zel::gtk
