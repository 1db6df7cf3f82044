// Which frame of a web view a load is for, and who asked for it, on an engine whose navigation
// decisions say neither.
//
// Which frame. WebKitGTK 4.1 asks about every load, a frame's included, through one navigation
// decision that carries no frame: an iframe's first address, a script moving a frame and a click in
// the page arrive alike. What is known to be the main frame's: a redirect whose target the view
// already shows while it is decided, a load the content rules (frame_rules.hpp) stopped in the top
// frame, which the view reports as failed with the content blocker's error before any request went
// out, and a load whose document the view asks for as its main resource. What is known to be a
// frame's: a document response that is not the main frame's main resource. So a load whose verdict
// depends on its frame is let through and kept as pending until one of those facts settles it;
// while the rules are still being compiled (a few ms at start) it waits for them. Should they fail,
// a load whose frame matters can no longer be told apart: it is settled with Frame::Unknown, and
// the window refuses it (fail closed).
//
// Who asked. The decision does not name the frame that started the load either (WebKit knows it,
// its GTK API does not hand it over; a web-process extension sees no navigation decisions and a
// page script cannot catch `top.location = ...`). What it carries is the request's Referer, which
// the engine sets from the document that started the load and which no page can make name another
// origin than its own (it can only leave it out). So a load is the window's own when it started it
// (its own load, a reload, a step in the history), and the page's own when
//   - its Referer has the origin of the page the window shows, or
//   - it has no Referer (a page's referrer policy, an http: or mailto: address) and no frame of
//     another origin has answered since the page was committed: a frame's document always answers
//     (a response decision) before any of its scripts run;
// anything else may be a frame's. A main-frame redirect is asked for by whoever asked for the load
// it redirects. The window decides what a load asked for by a frame may do (window/navigation.hpp).
//
// This is plain code: the GTK shell feeds it the engine's signals and carries out what it answers;
// the unit tests feed it sequences of signals. It goes once the engine's navigation action names
// the frame it is for and the frame that started it (a main-frame flag and a source frame on
// WebKitNavigationAction, as WebKit keeps them inside): then every load is settled when it is asked
// about.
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

// What the engine says about who started a load (see the header's comment).
struct LoadOrigin {
  std::string referrer;  // the request's Referer, "" when there is none
  bool history = false;  // a reload, a step back or forward, a form sent again
};

class FrameTracker {
 public:
  // The shell's handle of an engine decision it holds on to while the rules compile.
  using Ticket = std::uint64_t;
  // What the shell does with the engine's decision: let the load go, stop it, or keep the
  // decision until `rules_ready` says.
  enum class Action { Use, Ignore, Wait };

  static constexpr std::size_t kPendingLimit = 64;

  // The window loads `url` itself (its first page, a recovery, a new-window address): the next
  // decision for it is the window's own.
  void window_load(const std::string& url);
  // Who asked for the load of `url` that the engine asks about now; consumes a window_load mark.
  Requester requester(const std::string& url, const LoadOrigin& origin, bool redirect_to_shown);
  // Who asked, from what the request says alone (a new-window request: never the window's own).
  Requester page_requester(const LoadOrigin& origin) const;

  // The engine asks about a load; `redirect_to_shown`: it is a redirect whose target the view
  // already shows. `plan` is the window's answer for the address.
  Action navigation(Ticket ticket, const std::string& url, bool redirect_to_shown, LoadPlan plan);
  // The rules are compiled, or failed to be: the decisions that waited, with what to do now.
  std::vector<std::pair<Ticket, Action>> rules_ready(bool applied);
  // A document answered that is not the main frame's main resource; true: stop it.
  bool subframe_response(const std::string& url);
  // The content rules stopped a top-frame load before any request went out.
  void stopped_in_main_frame(const std::string& url);
  // The view asks for the main frame's document at `url`; true: stop the load (the window refused
  // it for the main frame), which is then never reported as started or finished.
  bool main_resource_started(const std::string& url);
  // The main frame's load failed; true when it is one this tracker had stopped (the page stays, no
  // error to show).
  bool main_load_failed();
  // The main frame started a load.
  void load_started();
  // The main frame committed `url`: the page shown from now on.
  void page_committed(const std::string& url);
  // The main frame's load finished; false when it is the stopped load's, which the window never saw.
  bool report_finished();
  // Whether the page's beforeunload question is answered without asking the user: a load let
  // through for a frame stops anyway when it is the main frame's, so nobody should be asked.
  bool leave_without_asking() const { return leave_without_asking_; }
  // The window goes: the decisions still waiting, to be stopped.
  std::vector<Ticket> drop();

  RulesState rules() const { return rules_; }
  std::size_t pending() const { return pending_.size(); }
  // Whether a frame of another origin than the page shown has answered since it was committed.
  bool foreign_frames() const { return foreign_frames_; }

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
  std::string window_load_;  // the address of the window's own load not yet asked about
  std::string shown_;        // the page committed last
  bool foreign_frames_ = false;
  bool main_from_page_ = true;  // the main frame's load under way is the page's own
  bool stopped_main_ = false;   // this tracker stopped the main frame's load under way
};

// The verdict of `plan` for a load settled in `frame` (none: the frame does not matter).
LoadVerdict settle(LoadPlan& plan, std::optional<Frame> frame);

}  // namespace zel
