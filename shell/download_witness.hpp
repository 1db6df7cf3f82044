// Where a download of a web view came from, as far as the engine tells: the facts a window needs
// to decide whether the download may start at all (window/download.hpp decides).
//
// WebKitGTK 2.50 reports a download through the web context's "download-started" with the web
// view and the request, and says nothing there of the frame that asked for it or of a user action.
// What the engine does tell, about the same address and before that moment (seen in the engine,
// tests/e2e/test_download_safety.py holds each case):
//   - Every download a page starts follows a navigation decision for its address ("decide-policy",
//     main frame and frames alike; a redirect is asked about again with its target, which is the
//     address the download then has). A link with a download attribute is one (a link click, also
//     when a script calls click()) and goes to "download-started" at once; any other load goes on
//     until its document answers with a file (Content-Disposition: attachment), whose response
//     decision the engine turns into a download.
//   - The navigation action's user-gesture flag is the engine's own user activation: a click or a
//     key press handled in the frame that navigates, kept across redirects. A script alone (a
//     timer, a load handler, click() outside an input event) never sets it.
//   - A response decision's request, and a download's own request after one, carry the engine's
//     Sec-Fetch-Site: "same-origin" when the document that started the load has the origin of the
//     address, else "same-site", "cross-site", or "none" (the window's own load). No page sets or
//     removes it on a navigation. A link download's request has no Sec-Fetch header at all.
//   - The engine honours a link's download attribute only when the link's address has the origin
//     of the link's document; another origin's link is followed as a plain navigation instead. So
//     a download without a response decision has the origin of the document that asked for it.
//   - The context menu's save entries (image, video, audio, linked file) start a download with no
//     navigation decision; the shell notes the user's pick when the entry is activated.
// What it does not tell: which frame started a load (WebKit keeps it; its GTK API hands it over
// neither with the navigation decision nor with the download). So a document of the service's own
// origin inside a frame passes for the service's page, and one user action lets through every
// download its event starts.
//
// This is plain code: the GTK shell feeds it the engine's decisions (shell/gtk/download.cpp) and
// asks it when a download starts; the unit tests feed it sequences of decisions.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace zel {

class DownloadWitness {
 public:
  using Clock = std::chrono::steady_clock;
  // Each kind of fact keeps this many, the oldest dropped first, and none longer than kLife (a
  // slow server's answer included).
  static constexpr std::size_t kLimit = 64;
  static constexpr std::chrono::seconds kLife{300};

  // The engine asks about a load of `url`, a frame's or the main frame's, a redirect's included.
  void navigation(std::string_view url, bool user_action, Clock::time_point now);
  // A document answered the load of `url`; `fetch_site`: its request's Sec-Fetch-Site ("": none).
  void response(std::string_view url, std::string_view fetch_site, Clock::time_point now);
  // The user picked a save entry of the context menu for `url`.
  void user_pick(std::string_view url, Clock::time_point now);

  // A download of `url` starts now (`page_url`: what the main frame shows): what was seen of its
  // address, the latest of each kind. Each fact serves one download.
  DownloadStart started(std::string_view url, std::string_view page_url, Clock::time_point now);

 private:
  struct Seen {
    std::string url;  // without its fragment
    bool user_action = false;
    std::string fetch_site;
    Clock::time_point at;
  };
  static void note(std::deque<Seen>& seen, Seen fact);
  // The latest fact of `seen` for `url` that is not too old, taken out; false when there is none.
  static bool take(std::deque<Seen>& seen, const std::string& url, Clock::time_point now, Seen& out);

  std::deque<Seen> navigations_;
  std::deque<Seen> responses_;
  std::deque<Seen> picks_;
};

}  // namespace zel
