// The one platform boundary: what the client needs of a desktop web-view shell.
//
// Everything above this header is plain code that runs against any implementation of `Shell`:
// shell/gtk/ on Linux, and tests/unit/support/fake_shell.hpp in unit tests. Methods of `Shell` are
// called on the main (event-loop) thread only; another thread reaches them in one trip, as
// shell/app.hpp says: a posted task, or one `on_main` call when it needs the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "shell/page_wire.hpp"

namespace zel {

struct App;

// Main-frame load events. Started: the main frame's document is asked for, with its address (the
// window still shows the page it leaves); Committed: the window shows the new address from now on.
enum class LoadEvent { Started, Committed, Finished };

// Which frame of a web view a load is for. Unknown: the shell cannot find out (its content rules
// are unavailable, shell/frame_tracker.hpp), so the answer has to be safe for either frame.
enum class Frame { Main, Sub, Unknown };

// Who asked for a load or a new window, as far as the shell can tell (shell/frame_tracker.hpp
// says how). Window: the window itself (its own load, a reload, a step in its history). Page: the
// page it shows (its top frame, or a frame of the same origin). Frame: possibly a frame of another
// origin.
enum class Requester { Window, Page, Frame };

// A load the web view asks about, main frame or frame alike, redirects included.
struct NavigationRequest {
  std::string url;
  Requester requester = Requester::Frame;
  bool user_action = false;  // the engine saw a click or a key press behind it
};

// What the web view does with a load it asked about.
enum class LoadVerdict { Load, Cancel };

// The window's answer to one load the web view asks about, judged once when the engine asks.
// The engine may not say which frame a load is for (shell/frame_tracker.hpp): the shell then
// settles the plan once it knows, or at once when the frame does not matter.
struct LoadPlan {
  // Whether the verdict depends on the frame; when it does not, the plan is settled with no frame.
  bool frame_matters = false;
  // Called at most once, on the main thread: with the load's frame, none when the frame does not
  // matter and the shell did not know it, or Frame::Unknown when it matters and the shell cannot
  // find it out. The window logs and acts here. Never called for a load the shell never learns the
  // frame of (it stops in the frame or goes with the window).
  std::function<LoadVerdict(std::optional<Frame> frame)> settle;
};

// A page asks for a new window (window.open, a link with a new-window target).
struct NewWindowRequest {
  std::string url;
  bool user_action = false;  // the engine saw a click or a key press behind it
  Requester requester = Requester::Frame;
};

// A download about to start, with what the engine told of where it came from
// (shell/download_witness.hpp says how each fact is read, and what the engine does not tell).
struct DownloadStart {
  std::string url;
  std::string page_url;        // the address the main frame shows
  bool user_action = false;    // a click or a key press behind it, or the user's pick in the context menu
  bool from_response = false;  // a load's document answered with a file (else: a link with a download
                               // attribute, or the context menu's save entry)
  // from_response: the request's Sec-Fetch-Site, "same-origin" when the document that started the
  // load has the address's origin; "" when the engine sent none.
  std::string fetch_site;
};

// Download asked for by a page; the handler fills in `destination` (an absolute path).
struct DownloadRequest {
  std::string url;
  std::string destination;
};

// A download that ended: saved at `destination` when `success`, nothing kept otherwise.
struct DownloadFinished {
  std::string url;
  std::string destination;
  bool success = false;
};

// A menu entry of the application menu or the tray menu. `accelerator` is shortcut text such as
// "CmdOrCtrl+R" (shell/accelerator.hpp); text the parser does not accept leaves the item without a
// shortcut. Tray items have none.
struct MenuItem {
  std::string id;
  std::string label;
  std::string accelerator;
  bool enabled = true;
};

// An application-menu entry with this id (and no label) separates two groups of items.
inline constexpr const char* kMenuSeparator = "";

// Application-menu ids whose action the shell itself performs, on the focused window (else
// "main"), before the menu handler sees them: "quit" (the platform's exit request), "close-window"
// (the window's close button), "minimize", "zoom" (maximise or restore), and the web view's
// editing commands "undo", "redo", "cut", "copy", "paste", "select-all".

// What a page asks to use.
enum class SitePermission { Camera, Microphone, ScreenShare, Location, Notifications, Other };

// A page's request for permissions; `page_url` is the address the window shows (the engine does
// not say which frame asked).
struct PermissionRequest {
  std::vector<SitePermission> kinds;
  std::string page_url;
};
using PermissionAnswer = std::function<void(bool allow)>;

// A question to the user about a permission, in a small window of the client's own.
struct PermissionPrompt {
  std::string title;
  std::string message;
  std::string allow_label;
  std::string deny_label;
  std::string remember_label;  // a check box, off at first; labels may carry a "_" mnemonic
};
using PermissionPromptAnswer = std::function<void(bool allow, bool remember)>;

// An entry of the web view's own context menu, by what it does. `Other` is one the shell cannot
// name (a submenu, a toggle, an entry of a later engine); `SpellingGuess` is labelled with the word.
enum class ContextEntry {
  OpenLink,
  OpenInNewWindow,
  CopyLinkAddress,
  Download,  // the link's target
  Inspect,
  Other,
  Separator,
  GoBack,
  GoForward,
  Stop,
  Reload,
  Copy,
  Cut,
  Paste,
  PastePlainText,
  Delete,
  SelectAll,
  InsertEmoji,
  SpellingGuess,
  NoGuesses,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  CopyImage,
  CopyImageAddress,
  SaveImage,
  CopyVideoAddress,
  CopyAudioAddress,
  SaveVideo,
  SaveAudio,
  Play,
  Pause,
  Mute,
  Fullscreen,
};

struct ContextMenuRequest {
  std::string link_url;  // empty when the menu is not for a link
  std::vector<ContextEntry> entries;
};

// What becomes of a context menu: which of the engine's entries stay (one flag per entry), the
// label each kept one is shown with (one per entry; empty keeps the engine's own, and a plan may
// leave the list out), and the client's own entries, put first. Their ids come back through
// `on_context_item`.
struct ContextMenuPlan {
  std::vector<bool> keep;
  std::vector<std::string> labels;
  std::vector<MenuItem> added;
};

// Why a window's web content process ended.
enum class WebProcessEnd { Crashed, ExceededMemory, EndedByClient };

// How a main-frame load failed: no answer from the server (refused, not resolved, TLS, timed out),
// or anything else (stopped by the user, a policy, a download).
enum class LoadFailure { Unreachable, Other };

// Handlers the web view of a window calls on the main thread. Empty ones are not called.
struct WebViewHandlers {
  // Every load of the main frame or of a frame, redirects included.
  std::function<LoadPlan(const NavigationRequest& request)> on_navigation;
  std::function<void(const NewWindowRequest& request)> on_new_window;  // a window is never created
  std::function<void(const std::string& url, LoadEvent event)> on_page_load;
  std::function<void(const std::string& title)> on_title_changed;
  // A download starts: false cancels it before anything is saved. Then, when it goes on,
  // `on_download` chooses where it is saved once its answer has come.
  std::function<bool(const DownloadStart& start)> on_download_start;
  std::function<bool(DownloadRequest& request)> on_download;  // false refuses the download
  std::function<void(const DownloadFinished& done)> on_download_finished;
  // Every permission request of the page; `answer` is called exactly once, possibly later.
  std::function<void(const PermissionRequest& request, PermissionAnswer answer)> on_permission;
  std::function<ContextMenuPlan(const ContextMenuRequest& request)> on_context_menu;
  std::function<void(const std::string& item_id, const std::string& link_url)> on_context_item;
  // The web content process ended; the view shows nothing live until something is loaded again.
  std::function<void(WebProcessEnd reason)> on_web_process_ended;
  // The engine found the web content process unresponsive (false) or answering again (true).
  std::function<void(bool responsive)> on_responsiveness;
  // A main-frame load failed; true: the handler has taken over and the engine shows no error page.
  std::function<bool(const std::string& url, LoadFailure failure)> on_load_failed;
  // The window's content rules could not be compiled or stored (`error`: the engine's words): from
  // now on the window cannot tell a frame's load from its own, and a load whose answer depends on
  // that is settled with Frame::Unknown.
  std::function<void(const std::string& error)> on_frame_rules_failed;
};

// A call of the page-to-native bridge, as the shell's transport received and parsed it from a
// window's page (shell/page_wire.hpp). A text that is not a call is answered by the shell itself.
struct PageMessage {
  std::string window;      // label of the window whose web view received it
  std::string engine_url;  // that web view's main-frame address, as the engine reports it
  // The document it came from: a new number with every committed main-frame load of the view.
  std::uint64_t page = 0;
  PageRequest request;
};

// Returns the answer to one page call to the page. Main thread only; the first call counts, and
// nothing happens once the page is gone. Dropping it unanswered leaves the page's call unanswered.
using PageReply = std::function<void(const Result<nlohmann::json>& answer)>;

// The page-to-native bridge of a window. The shell puts the page script and its relay
// (shell/page_wire.hpp) into every frame at document start and hands each call to `on_message`.
// Without `on_message` the window has no bridge.
struct PageBridge {
  std::function<void(const PageMessage& message, PageReply reply)> on_message;
};

struct WindowOptions {
  config::WindowEntry entry;              // its `url` is a packaged asset path ("index.html")
  std::vector<std::string> init_scripts;  // main frame only, document start, in this order
  WebViewHandlers handlers;
  PageBridge bridge;
};

struct WindowGeometry {
  int width = 0, height = 0;  // inner size, logical pixels
  int x = 0, y = 0;           // outer position
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
};

struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;
};

enum class RunEventKind {
  Ready,           // the event loop runs; the setup step has been called
  CloseRequested,  // a window is asked to close (button, window manager, `close_window`)
  Reopen,          // the platform asks to reopen the running application (dock or launcher click)
  ExitRequested,   // the application is about to exit; never cancelled
  Exit,
  WindowMoved,
  WindowResized,
  // The desktop session ends under the client (the display went away, the session manager ended
  // it): ExitRequested and Exit follow at once, and the windows can no longer be asked anything.
  SessionEnded,
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::string window_label;
  bool prevent_close = false;  // set by the handler during a CloseRequested call to keep the window
};

using RunEventHandler = std::function<void(const App& app, RunEvent& event)>;

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
  bool enabled = true;
};

// Called on the main thread with the id of the activated item.
using MenuHandler = std::function<void(const App& app, const std::string& item_id)>;

// The tray icon; a click on it, either button, opens `menu`.
struct TrayOptions {
  std::string id;
  std::span<const unsigned char> icon_png;  // embedded data: outlives the tray
  std::string tooltip;
  std::vector<MenuItem> menu;
  MenuHandler on_menu;
};
using SetupStep = std::function<Result<void>(const App& app)>;
using SecondInstanceHandler =
    std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// What the application asks of the shell before the event loop starts.
struct AppBuilder {
  // With it, a second launch hands its arguments to the running instance (this handler) and exits.
  std::optional<SecondInstanceHandler> single_instance;
  // Called once the event loop runs, before the Ready event; an error ends the process with
  // "Failed to setup app: <error>" and status 1.
  SetupStep setup;
  // Asked once, when the engine is set up for the first window: whether page content runs in the
  // engine's sandbox. Without it, content runs unsandboxed.
  std::function<bool()> sandbox_web_content;
};

// Who calls what, and when: every method runs on the main thread (threads go through
// shell/app.hpp). "Start" is the setup step (AppBuilder::setup), inside `run`.
class Shell {
 public:
  virtual ~Shell() = default;

  // Builds the application object and runs the event loop until the process exits; returns the
  // exit status, or an error when the application object cannot be built. A second launch hands
  // over to the running instance and returns 0 without running the setup step. Once the loop has
  // ended, the application's workers are stopped and joined. Called once, by app::run_on.
  virtual Result<int> run(AppBuilder builder, RunEventHandler on_event) = 0;
  // True on the thread that runs the event loop. Called by on_main (shell/app.hpp) from any thread.
  virtual bool is_main_thread() const = 0;
  // Queues a task for the main thread; safe from any thread. Called by on_main, by threads that
  // need no answer, by the bridge for later answers and channel messages, and by handlers that
  // must act after the engine's call.
  virtual void post(std::function<void()> task) = 0;
  // The one way out: marks the application as quitting (AppShared::quitting), emits the
  // ExitRequested and Exit run events once and ends the event loop with this exit status; later
  // calls do nothing. Called by the tray's and the menu's quit items, the page's "restart" command,
  // the smoke exit timer, and by the shell itself for SIGTERM, SIGHUP, SIGINT and the desktop's
  // "quit" action.
  virtual void request_exit(int code) = 0;
  // The process arguments, program path first. Read at start ("--hidden") and for a restart.
  virtual const std::vector<std::string>& args() const = 0;

  // Creates and shows (when visible) a window with its web view; fails when the label exists.
  // Called at start for the main window (window/main_window.cpp).
  virtual Result<void> create_window(WindowOptions options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Each operates on an existing window and fails with the shell's text otherwise. Called by the
  // residency logic (window/resident.cpp): hide on close, reveal on a second launch, a tray click
  // or a notification click.
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> unminimize_window(std::string_view label) = 0;
  // `activation_token`: what the desktop gave with the request being answered (a notification's
  // click); on Wayland it is what lets a window come to the front. Empty: none was given.
  virtual Result<void> focus_window(std::string_view label, std::string_view activation_token) = 0;
  // Asks the window to close exactly as its close button does (a CloseRequested run event).
  // Called by the smoke close timer.
  virtual Result<void> close_window(std::string_view label) = 0;
  // Called by the wake loop (only a hidden page is woken) and the window-state store.
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  // The geometry calls serve the window-state store (window/window_state.cpp): restored once
  // after create_window, taken on moves, resizes, hiding and exit.
  virtual Result<WindowGeometry> window_geometry(std::string_view label) = 0;
  virtual Result<void> set_window_geometry(std::string_view label, const WindowGeometry& geometry,
                                           bool with_position) = 0;
  virtual std::vector<MonitorArea> monitors() = 0;
  // Whether the windowing system lets the client place its windows and reports where they are:
  // false on Wayland, where WindowGeometry::x and y mean nothing and a position set is ignored.
  virtual bool places_windows() const = 0;

  // Sets the application menu bar to `menus`. `on_item` is called with the id of every activated
  // item, after the shell's own action for the standard ids above. Called at start
  // (window/menu.cpp).
  virtual Result<void> set_app_menu(std::vector<Submenu> menus, MenuHandler on_item) = 0;
  // Creates the tray icon, kept until the process ends; fails when the icon is not a PNG the shell
  // decodes or the tray cannot be built. Called once at start (app/tray.cpp).
  virtual Result<void> create_tray(TrayOptions options) = 0;
  // Whether a tray host has taken the tray icon by now (false without a tray, and while none
  // shows it). Called when a close hides the main window (app/tray.cpp): with no icon to bring it
  // back, the user is told how.
  virtual bool tray_shown() const = 0;

  // Web view of a window. Scripts: the wake loop, the menu's back and forward, the smoke
  // navigation case. Loads: the navigation policy (a new window's address kept in the main
  // window) and a notification's click. Reload: the menu. The current address: a notification's
  // click resolves its link against it.
  virtual Result<void> eval_script(std::string_view label, std::string_view script) = 0;
  virtual Result<void> load_url(std::string_view label, std::string_view url) = 0;
  virtual Result<void> reload(std::string_view label) = 0;
  virtual Result<std::string> current_url(std::string_view label) = 0;

  // Sets the application's launcher badge through a window: a number, or none to remove it. The
  // tray icon shows the same number while there is one. Called by the page's badge command
  // (commands/zel_app.cpp).
  virtual Result<void> set_badge(std::string_view label, std::optional<std::uint32_t> count) = 0;

  // Asks the user in a small window of the client's own, transient for the window `label`, without
  // holding up the event loop; `answer` is called once the user has chosen (closing it denies).
  // Called by the site-permission handler (window/site_permissions.cpp).
  virtual void ask_permission(std::string_view label, PermissionPrompt prompt,
                              PermissionPromptAnswer answer) = 0;
  // Puts text on the desktop's clipboard. Called by the context menu's copy-link entry.
  virtual void copy_to_clipboard(std::string_view text) = 0;

  // Delivers a channel message to the page-side bridge of the window's document `page` (see
  // PageMessage::page); nothing when the window shows another document by now. Called by the
  // bridge (commands/bridge.cpp), posted from the thread that sent the message.
  virtual void send_to_page(std::string_view label, std::uint64_t page, std::string_view message) = 0;

  // Ends the web content process of the window (a hung page); the view reports it through
  // `on_web_process_ended` with EndedByClient. Called by the recovery of a hung page
  // (window/recovery.cpp).
  virtual Result<void> end_web_process(std::string_view label) = 0;
};

}  // namespace zel
