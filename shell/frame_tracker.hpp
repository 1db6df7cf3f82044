// Which frame a load of a web view is for, on an engine whose navigation decisions do not say.
//
// WebKitGTK 4.1 asks about every load, a frame's included, through one navigation decision that
// carries no frame: an iframe's first address, a script moving a frame and a click in the page
// arrive alike. What is known to be the main frame's: a redirect whose target the view already
// shows while it is decided, and a load the content rules (frame_rules.hpp) stopped in the top
// frame, which the view reports as failed with the content blocker's error before any request went
// out. What is known to be a frame's: a document response that is not the main frame's main
// resource. So a load whose verdict depends on its frame is let through and kept as pending until
// one of those facts settles it; while the rules are still being compiled (a few ms at start) it
// waits for them, and should they fail, every load counts as the main frame's, the safe answer.
//
// This is plain code: the GTK shell feeds it the engine's signals and carries out what it answers;
// the unit tests feed it sequences of signals. It goes once the engine's navigation action names
// the frame it is for (a main-frame flag or the target frame on WebKitNavigationAction, as the
// web-process extension API already has): then every load is settled when it is asked about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace zel {

enum class RulesState { Compiling, Applied, Failed };

class FrameTracker {
 public:
  // The shell's handle of an engine decision it holds on to while the rules compile.
  using Ticket = std::uint64_t;
  // What the shell does with the engine's decision: let the load go, stop it, or keep the
  // decision until `rules_ready` says.
  enum class Action { Use, Ignore, Wait };

  static constexpr std::size_t kPendingLimit = 64;

  // The engine asks about a load; `redirect_to_shown`: it is a redirect whose target the view
  // already shows. `plan` is the window's answer for the address.
  Action navigation(Ticket ticket, const std::string& url, bool redirect_to_shown, LoadPlan plan);
  // The rules are compiled, or failed to be: the decisions that waited, with what to do now.
  std::vector<std::pair<Ticket, Action>> rules_ready(bool applied);
  // A document answered that is not the main frame's main resource; true: stop it.
  bool subframe_response(const std::string& url);
  // The content rules stopped a top-frame load before any request went out.
  void stopped_in_main_frame(const std::string& url);
  // The main frame started a load.
  void load_started();
  // The main frame's load finished; false when it is the stopped load's, which the window never saw.
  bool report_finished();
  // Whether the page's beforeunload question is answered without asking the user: a load let
  // through for a frame stops anyway when it is the main frame's, so nobody should be asked.
  bool leave_without_asking() const { return leave_without_asking_; }
  // The window goes: the decisions still waiting, to be stopped.
  std::vector<Ticket> drop();

  RulesState rules() const { return rules_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::string url;
    LoadPlan plan;
  };
  struct Held {
    Ticket ticket;
    Pending load;
  };

  Action let_through(Pending load);
  // The plan of the pending load for `url`, taken out; false when there is none.
  bool take(const std::string& url, LoadPlan& plan);

  RulesState rules_ = RulesState::Compiling;
  std::vector<Held> held_;
  std::deque<Pending> pending_;  // oldest first
  bool leave_without_asking_ = false;
  bool swallow_finished_ = false;
};

// The verdict of `plan` for a load settled in `frame` (none: the frame does not matter).
LoadVerdict settle(LoadPlan& plan, std::optional<Frame> frame);

}  // namespace zel
