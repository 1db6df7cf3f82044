// Telling the main frame's loads from a frame's on WebKitGTK 4.1.
//
// The engine's navigation decision carries no frame: an iframe's first address, a script moving a
// frame and a click in the page all arrive alike. What is known to be the main frame's: a redirect
// whose target the view already shows while it is decided, the view's load events, and a load the
// content rules (shell/frame_rules.hpp) stopped in the top frame, which the view reports as failed
// with the content blocker's policy error before any request went out. So a load whose answer
// depends on the frame is let through and kept as pending; the rules' failure resolves it as the
// main frame's, its document response (decide-policy RESPONSE, not the main resource) as a frame's.
// A load that depends on the frame while the rules are still being compiled (a few ms at start)
// waits for them; should they fail, it counts as the main frame's, the safe answer.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel::gtk {

enum class RulesState { Compiling, Applied, Failed };

struct FrameTracking {
  RulesState rules = RulesState::Compiling;
  std::vector<std::pair<WebKitPolicyDecision*, std::string>> held;  // owned refs, waiting for the rules
  std::deque<std::string> pending;    // addresses let through for a frame, oldest first
  bool leave_without_asking = false;  // a pending load was just let through (beforeunload)
  bool swallow_finished = false;      // the main frame's stopped load still reports "finished"
};

// Compiles the rules (into the application's cache folder, a private temporary folder when that is
// not writable) and adds them to `content`; `done` is called on the main thread with whether they
// apply.
void install_frame_rules(WebKitUserContentManager* content, const std::string& cache_dir,
                         std::function<void(bool applied)> done);

void remember_pending(FrameTracking& frames, const std::string& url);
// Takes `url` out of the pending ones; false when it was not there.
bool take_pending(FrameTracking& frames, const std::string& url);

// The engine's error for a load its content rules stopped (WebKitPolicyError, not in the public
// enum as of 2.50).
bool stopped_by_content_rules(const GError* error);

}  // namespace zel::gtk
