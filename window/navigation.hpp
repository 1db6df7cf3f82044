// Navigation policy: service pages stay in the window, other addresses go to the system's handler,
// the rest is refused. Every decision is logged in the log form of the address.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostic_log.hpp"
#include "platform/url_opener.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"
#include "window/shared_records.hpp"

namespace zel::window {

enum class NavigationDecision { Allow, OpenExternal, Block };

std::string_view decision_name(NavigationDecision decision);

struct NavigationPolicy {
  std::array<std::string, 2> allowed_hosts;  // production, staging
  std::string asset_scheme;                  // "zel"
  std::string preview_feedback_host;
};

NavigationPolicy default_navigation_policy();

NavigationDecision classify_navigation(const url::Url& address, const NavigationPolicy& policy);
// Text that does not parse as a URL is refused.
NavigationDecision classify_navigation(std::string_view address, const NavigationPolicy& policy);

// Origin and path; scheme://host for opaque origins; "scheme:" without a host. Never query, fragment
// or user info.
std::string log_url(const url::Url& address);
std::string log_url(std::string_view address);

inline constexpr std::chrono::milliseconds kExternalOpenRepeat{1500};

// Opens `address` outside unless the very same text was handed over less than 1.5 s before `now`
// (by default, the guard's clock). A suppressed repeat does not move that 1.5 s on. Returns whether
// it was handed to the opener.
bool open_external(const std::string& address, ExternalOpenGuard& guard, const platform::UrlOpener& opener,
                   const base::DiagnosticLog& log, std::chrono::steady_clock::time_point now);
bool open_external(const std::string& address, ExternalOpenGuard& guard, const platform::UrlOpener& opener,
                   const base::DiagnosticLog& log);

// Loads the address in the main window, when there is one.
void navigate_main(const App& app, const std::string& address);

struct NavigationContext {
  App app;
  NavigationPolicy policy;
  CurrentUrlRef current_url;
  ExternalOpenGuardRef guard;
  platform::UrlOpener opener;
  base::DiagnosticLog log;
};

// What a frame inside a page may load, given the main window's decision for the address: what
// stays in the window loads in its frame (but the asset scheme's pages, which are the window's
// alone), and so does a web address the main window would send outside (an embedded player, map or
// payment form); nothing else does. A frame never opens anything outside and never moves the main
// window.
LoadVerdict frame_verdict(NavigationDecision decision, const url::Url& address,
                          const NavigationPolicy& policy);

// The web view's navigation handler, for loads of the main frame and of frames alike: each address
// is judged once, and its plan settled in the frame the shell finds it is for:
//   Main: the main-window policy: "NAV <decision>", Allow replaces CurrentUrl, OpenExternal opens.
//     A load that a frame may have asked for (Requester::Frame) without a user action neither opens
//     nor moves anything there: "NAV Block url=... reason=frame".
//   Sub: frame_verdict, logged "NAV_FRAME Allow|Block"; nothing opens, CurrentUrl stays.
//   Unknown (the shell cannot tell, its content rules being unavailable): "NAV Block url=...
//     reason=rules"; nothing loads, nothing opens.
//   none: Allow and Block apply to either frame and are logged "NAV <decision>" (CurrentUrl then
//     follows the main frame's load from its start, page_lifecycle.hpp). The frame matters for
//     OpenExternal, and for an Allow that would move the window when a frame may have asked by
//     script alone (an empty about: page aside).
std::function<LoadPlan(const NavigationRequest& request)> make_navigation_handler(NavigationContext context);

// The new-window handler: never a second window; allowed addresses load in the main window when
// the page itself or a user action asked (a frame's script alone: "NEW_WINDOW Block url=...
// reason=frame"), and an address for outside is handed to the system only when a user action asked
// for it. The NEW_WINDOW line names what was applied.
std::function<void(const NewWindowRequest&)> make_new_window_handler(NavigationContext context);

// The content rules of the window could not be compiled or stored: one "FRAME_RULES_FAILED
// frames=closed" record (the engine's error on stderr); the navigation handler then refuses every
// load whose frame matters.
std::function<void(const std::string& error)> make_frame_rules_failure_handler(base::DiagnosticLog log);

}  // namespace zel::window
