// One window of the GTK shell: a GtkApplicationWindow with its web view, and everything the shell
// keeps of it for as long as it lives: the handlers it reports to, its bridge transport, its
// document number, which frame each load is for, and every signal connection it made.
//
// Lifetime: GtkShell creates it (create_window) and keeps it in its table by label; GTK destroys
// the window when a close is not prevented, and its "destroy" hands it back to GtkShell::forget,
// which deletes it. The destructor disconnects every signal that carries it, so no engine callback
// can reach it afterwards, and stops the engine decisions it still holds.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/glib_handles.hpp"
#include "shell/frame_tracker.hpp"
#include "shell/shell.hpp"

namespace zel::gtk {

class GtkShell;

class Window {
 public:
  // Builds the window and its view and starts the first load; shows it when the entry says so.
  // `context`: the shell's web context, which outlives every window.
  static std::unique_ptr<Window> create(GtkShell& shell, WindowOptions options, GtkApplication* application,
                                        WebKitWebContext* context);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // For a dialog transient for this window and the menu's window actions.
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  const WebViewHandlers& handlers() const { return handlers_; }
  const PageBridge& bridge() const { return bridge_; }
  // The document shown: a new number with every committed main-frame load (PageMessage::page).
  std::uint64_t page() const { return page_; }

  void show();
  void hide();
  void unminimize();
  void focus(std::string_view activation_token);
  // Asks to close as the close button does; a window never shown is asked the same question.
  void close();
  bool visible() const;
  WindowGeometry geometry() const;
  void set_geometry(const WindowGeometry& geometry, bool with_position);
  void eval(std::string_view script);
  void load(std::string_view url);
  void reload();
  std::string address() const;
  void end_web_process();
  // Delivers a channel message to document `page`; nothing when another document is shown by now.
  void send_to_page(std::uint64_t page, std::string_view message);

 private:
  Window(GtkShell& shell, std::string label, WebViewHandlers handlers, PageBridge bridge);
  void connect_signals();
  // The content rules are ready, or failed to be (`error`: why): the loads that waited for them go on.
  void rules_ready(bool applied, const std::string& error);
  // The page asks for a new window (a targeted link's decision or window.open).
  void new_window(const std::string& uri, bool gesture, WebKitNavigationAction* action);
  void carry_out(WebKitPolicyDecision* decision, FrameTracker::Action action);
  bool close_requested();

  struct Signals;  // the GTK and WebKit signal handlers, in window.cpp
  friend struct Signals;

  GtkShell& shell_;  // outlives every window
  std::string label_;
  WebViewHandlers handlers_;
  PageBridge bridge_;
  platform::Owned<GtkWindow> window_;
  platform::Owned<WebKitWebView> view_;
  platform::Owned<WebKitUserContentManager> content_;
  std::uint64_t page_ = 0;
  bool minimized_ = false;
  FrameTracker frames_;
  // Decisions kept while the content rules compile, by the tracker's ticket.
  std::map<FrameTracker::Ticket, platform::Owned<WebKitPolicyDecision>> held_;
  FrameTracker::Ticket next_ticket_ = 1;
  // Set while the window lives; the rules' completion may come after it has gone.
  std::shared_ptr<Window*> alive_;
};

}  // namespace zel::gtk
