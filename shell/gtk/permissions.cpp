// Permission requests of the page, answered by the core (remembered, refused or asked in a prompt of
// the client's own), and the prompt itself: a small dialog transient for the window that leaves
// the event loop running, so the tray, the bridge and the timers carry on while it waits.
#include "shell/gtk/permissions.hpp"

#include <memory>
#include <utility>

#include "platform/glib_handles.hpp"

namespace zel::gtk {

namespace {

// Sorts a WebKit permission request into SitePermission kinds, passes them with the page's address
// to the window's handler, and allows or denies the request when the handler's callback is called.
// Screen capture yields ScreenShare alone, camera and microphone together yield both kinds, and
// anything unrecognised yields Other, so the list is never empty. The prompt is a separate entry
// point that also reports through a callback, so neither path blocks the event loop.
std::vector<SitePermission> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media) != FALSE)
      return {SitePermission::ScreenShare};
    std::vector<SitePermission> kinds;
    if (webkit_user_media_permission_is_for_video_device(media) != FALSE)
      kinds.push_back(SitePermission::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media) != FALSE)
      kinds.push_back(SitePermission::Microphone);
    return kinds.empty() ? std::vector<SitePermission>{SitePermission::Other} : kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {SitePermission::Location};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {SitePermission::Notifications};
  return {SitePermission::Other};
}

// Returning TRUE tells WebKit the request is taken care of, which is what lets the answer come
// later. With no handler set, the request is denied at once.
gboolean permission_requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* rec = static_cast<Window*>(data);
  if (!rec->handlers().on_permission) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The address is null until the view has loaded something; the handler then gets an empty
  // string.
  const char* shown = webkit_web_view_get_uri(view);
  // The request stays alive until it is answered, even when that is after the view is gone.
  const std::shared_ptr<WebKitPermissionRequest> held = platform::retain(request);
  rec->handlers().on_permission({kinds_of(request), shown != nullptr ? shown : ""}, [held](bool allow) {
    if (allow) {
      webkit_permission_request_allow(held.get());
    } else {
      webkit_permission_request_deny(held.get());
    }
  });
  return TRUE;
}

// Belongs to the "response" connection and is deleted with it. `remember` is only borrowed from
// the dialog, so it must be read before the dialog is destroyed.
struct Prompt {
  GtkWidget* remember;
  PermissionPromptAnswer answer;
};

}  // namespace

// `rec` is passed as a bare pointer and must outlive the view's signals.
void connect_permission_requests(WebKitWebView* view, Window* rec) {
  g_signal_connect(view, "permission-request", G_CALLBACK(permission_requested), rec);
}

void show_permission_prompt(GtkWindow* parent, const PermissionPrompt& prompt,
                            PermissionPromptAnswer answer) {
  // The message goes through "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.deny_label.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.allow_label.c_str(), GTK_RESPONSE_ACCEPT);
  // Pressing Enter straight away refuses, so access is not granted by accident.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  GtkWidget* remember = gtk_check_button_new_with_mnemonic(prompt.remember_label.c_str());
  gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), remember, FALSE,
                   FALSE, 0);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* p = static_cast<Prompt*>(data);
        // The tick and the answer are taken out first, since destroying the dialog ends both the
        // check button and `p`.
        const bool remember_it = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p->remember)) != FALSE;
        PermissionPromptAnswer chosen = std::move(p->answer);
        gtk_widget_destroy(GTK_WIDGET(self));  // frees `p`
        // Called once the dialog is gone. Closing it without a button counts as a refusal but is
        // not remembered even with the box ticked: only the two buttons' responses can be.
        if (chosen)
          chosen(response == GTK_RESPONSE_ACCEPT,
                 remember_it && (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT));
      }),
      new Prompt{remember, std::move(answer)},
      [](gpointer data, GClosure*) { delete static_cast<Prompt*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace zel::gtk
