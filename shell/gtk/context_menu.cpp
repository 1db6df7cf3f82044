// The web view's context menu: the engine's entries by their stock action, the core's plan applied
// (entries dropped or shown with the client's label, the client's own put first), and the client's
// entries as actions that report back with the link they were shown for.
#include "shell/gtk/context_menu.hpp"

#include <string>
#include <vector>

#include "platform/glib_handles.hpp"
#include "shell/gtk/download.hpp"

namespace zel::gtk {

namespace {

// Sorts an engine entry into the kinds the core's plan knows. Separators and submenus are settled
// before the stock action is read, so the switch sees plain entries alone, and a kind with no case
// of its own ends as Other.
ContextEntry entry_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item) != FALSE) return ContextEntry::Separator;
  // A submenu cannot be relabelled in place; its entries are the engine's.
  if (webkit_context_menu_item_get_submenu(item) != nullptr) return ContextEntry::Other;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return ContextEntry::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    // Links, images, frames, videos and audio share one kind here, so the core cannot tell from
    // the entry which of the five it was.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return ContextEntry::OpenInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return ContextEntry::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return ContextEntry::Download;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return ContextEntry::Inspect;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return ContextEntry::GoBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return ContextEntry::GoForward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return ContextEntry::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return ContextEntry::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return ContextEntry::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return ContextEntry::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return ContextEntry::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return ContextEntry::PastePlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return ContextEntry::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return ContextEntry::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return ContextEntry::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return ContextEntry::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      return ContextEntry::NoGuesses;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      return ContextEntry::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return ContextEntry::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return ContextEntry::IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return ContextEntry::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return ContextEntry::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return ContextEntry::SaveImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
      return ContextEntry::CopyVideoAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return ContextEntry::CopyAudioAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      return ContextEntry::SaveVideo;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return ContextEntry::SaveAudio;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
      return ContextEntry::Play;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
      return ContextEntry::Pause;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return ContextEntry::Mute;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return ContextEntry::Fullscreen;
    default:
      // The media toggles too: a new entry would lose their check mark.
      return ContextEntry::Other;
  }
}

// The engine's entry with the client's label, doing the same and as enabled as it was.
WebKitContextMenuItem* relabelled(WebKitContextMenuItem* item, const std::string& label) {
  // The new item starts with a floating reference, which the menu takes over when the item is
  // appended; a caller that does not append it has to release it.
  WebKitContextMenuItem* copy = webkit_context_menu_item_new_from_stock_action_with_label(
      webkit_context_menu_item_get_stock_action(item), label.c_str());
  GAction* was = webkit_context_menu_item_get_gaction(item);
  GAction* now = webkit_context_menu_item_get_gaction(copy);
  // The new item has an action of its own, so the enabled state has to be carried over by hand: a
  // greyed-out Paste with a new label stays greyed out. The type test also covers an item with no
  // action, since it is false for null.
  if (was != nullptr && G_IS_SIMPLE_ACTION(now)) {
    g_simple_action_set_enabled(G_SIMPLE_ACTION(now), g_action_get_enabled(was));
  }
  return copy;
}

// The address a save entry of the engine's saves; nothing for any other entry.
const char* menu_saved_address(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  // The hit test can hold several addresses at once, as for an image inside a link, so the action
  // decides which one counts: saving the link gives the link's address, saving the image gives the
  // image's. The string belongs to the hit test and has to be copied to be kept.
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return webkit_hit_test_result_get_image_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return webkit_hit_test_result_get_media_uri(hit);
    default:
      return nullptr;
  }
}

// What the activate handler needs later: its own copy of the address, and a weak reference so that
// an open menu does not keep the view alive. A GWeakRef is registered by its location, so the
// struct is initialised in place on the heap and must not be copied or moved.
struct MenuSavePick {
  GWeakRef view;
  std::string url;
};

// A save entry starts its download with no navigation decision, so nothing else tells the user
// asked for it: the pick is noted when the entry is activated (download.hpp).
void menu_watch_save_entry(WebKitContextMenuItem* item, WebKitWebView* view, WebKitHitTestResult* hit) {
  const char* url = menu_saved_address(webkit_context_menu_item_get_stock_action(item), hit);
  GAction* action = webkit_context_menu_item_get_gaction(item);
  // Leaves before anything is allocated, so entries that save nothing cost nothing and need no
  // clean-up.
  if (url == nullptr || action == nullptr) return;
  auto* pick = new MenuSavePick{{}, url};
  g_weak_ref_init(&pick->view, view);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GAction*, GVariant*, gpointer data) {
        auto* p = static_cast<MenuSavePick*>(data);
        // Getting from the weak reference yields null once the view is gone, and otherwise a full
        // reference that keeps the view alive during the note and is given back right after.
        if (gpointer v = g_weak_ref_get(&p->view); v != nullptr) {
          note_user_download(WEBKIT_WEB_VIEW(v), p->url);
          g_object_unref(v);
        }
      }),
      pick,
      +[](gpointer data, GClosure*) {
        // Runs when the closure is destroyed, so the pick is freed whether the entry was chosen or
        // the menu was just dismissed.
        auto* p = static_cast<MenuSavePick*>(data);
        g_weak_ref_clear(&p->view);
        delete p;
      },
      static_cast<GConnectFlags>(0));
}

// Travels with one of the client's own entries. The id and the link are copies because the plan
// and the request they come from are locals of context_menu, gone by the time the user chooses.
struct Activation {
  Window* rec;
  std::string item;
  std::string link;
};

gboolean context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                      gpointer data) {
  auto* rec = static_cast<Window*>(data);
  // With no handler the engine's menu is left exactly as it came.
  if (!rec->handlers().on_context_menu) return FALSE;
  ContextMenuRequest request;
  if (webkit_hit_test_result_context_is_link(hit) != FALSE) {
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    // A std::string cannot be built from null, so a missing address becomes an empty one, the same
    // as for a click outside a link.
    request.link_url = link != nullptr ? link : "";
  }
  // The menu's own references go with remove_all; the entries that stay are held until appended.
  std::vector<platform::Owned<WebKitContextMenuItem>> items;
  // items and request.entries grow in step, so index i means the same entry in both, and the
  // plan's keep and labels are read by that index too.
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    items.push_back(platform::retain(item));
    request.entries.push_back(entry_of(item));
  }
  ContextMenuPlan plan = rec->handlers().on_context_menu(request);
  webkit_context_menu_remove_all(menu);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A plan shorter than the menu drops the rest: with five entries and a keep of three, the last
    // two go. A missing or empty label, by contrast, keeps the engine's wording.
    if (i >= plan.keep.size() || !plan.keep[i]) continue;
    const bool label = i < plan.labels.size() && !plan.labels[i].empty();
    WebKitContextMenuItem* shown = label ? relabelled(items[i].get(), plan.labels[i]) : items[i].get();
    // The watch goes on the item that is really shown, since a relabelled copy fires its own
    // action and not the original's.
    menu_watch_save_entry(shown, view, hit);
    webkit_context_menu_append(menu, shown);
  }
  // Put in before the client's entries, which then land above it. When none of the engine's
  // entries stayed there is nothing to divide, and no separator is added.
  if (!plan.added.empty() && webkit_context_menu_get_n_items(menu) > 0) {
    webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
  }
  // Each entry is put at the top, so walking backwards keeps the plan's order: for A and B over
  // the engine's E, the menu goes from separator, E to B, separator, E and then A, B, separator,
  // E.
  for (auto it = plan.added.rbegin(); it != plan.added.rend(); ++it) {
    platform::Owned<GSimpleAction> action = platform::adopt(g_simple_action_new(it->id.c_str(), nullptr));
    // The menu is shown after this handler; the client's data goes with the action.
    g_object_set_data_full(G_OBJECT(action.get()), "zel-activation",
                           new Activation{rec, it->id, request.link_url},
                           [](gpointer p) { delete static_cast<Activation*>(p); });
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer) {
                       auto* a =
                           static_cast<Activation*>(g_object_get_data(G_OBJECT(self), "zel-activation"));
                       // Looked up when the entry is chosen, not when the menu is built, so the
                       // handler set at that moment is the one called.
                       if (a->rec->handlers().on_context_item)
                         a->rec->handlers().on_context_item(a->item, a->link);
                     }),
                     nullptr);
    webkit_context_menu_prepend(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), it->label.c_str(), nullptr));
  }
  // FALSE lets the engine go on and show the menu as it now stands; TRUE would suppress it.
  return FALSE;
}

}  // namespace

// The record is passed as a bare pointer, so it has to stay valid for as long as the view can emit
// the signal.
void connect_context_menu(WebKitWebView* view, Window* rec) {
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), rec);
}

}  // namespace zel::gtk
