/*
 * Plays scripted engine events into a FrameTracker and compares its answers, written as text, with
 * the expected trace. When a navigation is asked about, its frame may not be known yet, so the
 * tracker keeps the LoadPlan and settles it once a later event tells the frame. Two tables carry
 * most of the checks: one follows loads from the question to their end, the other asks who
 * requested a load. The remaining tests cover new-window requests, the limit on pending loads and
 * a plan with nothing set.
 */
#include "shell/frame_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zel::Frame;
using zel::FrameTracker;
using zel::LoadPlan;
using zel::LoadVerdict;

// What the engine reports, in the order it reports it.
enum class Signal {
  Ask,          // a navigation decision
  AskRedirect,  // a navigation decision for a redirect whose target the view shows
  RulesOk,
  RulesFailed,
  Response,      // a document response that is not the main frame's main resource
  Stopped,       // the content rules stopped a top-frame load
  MainResource,  // the view asks for the main frame's document
  Failed,        // the main frame's load failed
  Started,
  Finished,
  Gone,
};

// The address stays empty for signals that concern none, such as the rules' outcome or a finished
// load.
struct Step {
  Signal signal;
  const char* url = "";
};

// Addresses by their first letters, as the window would judge them: "in" loads anywhere, "block"
// nowhere, "out" loads in a frame and goes outside from the main frame, "mail" goes outside from
// the main frame and nowhere in a frame, "move" (a service address a frame's script alone asked
// for) loads in a frame and never in the main frame.
LoadPlan plan_for(const std::string& url, std::string& trace) {
  LoadPlan plan;
  // "in" and "block" get the same verdict in either frame, so they can be settled without knowing
  // it.
  plan.frame_matters = url.starts_with("out") || url.starts_with("mail") || url.starts_with("move");
  // The plan may be settled long after this call returns, so the address is captured by copy. The
  // trace is captured by reference and must still exist whenever settle runs.
  plan.settle = [url, &trace](std::optional<Frame> frame) {
    // No frame and Frame::Unknown are different answers: the first says the frame makes no
    // difference, the second that it does but cannot be told.
    const char* where = !frame                  ? "none"
                        : *frame == Frame::Main ? "main"
                        : *frame == Frame::Sub  ? "sub"
                                                : "unknown";
    // Written at the moment of settling, so the text stands before the action when the tracker
    // settles inside the call: " settled(in,none) use". A plan kept for later leaves only " use"
    // or " wait" at first.
    trace += " settled(" + url + "," + where + ")";
    if (!frame) return url.starts_with("in") ? LoadVerdict::Load : LoadVerdict::Cancel;
    if (*frame == Frame::Main) return url.starts_with("in") ? LoadVerdict::Load : LoadVerdict::Cancel;
    // A load whose frame matters is refused when the frame cannot be told, even one a child frame
    // could have had.
    if (*frame == Frame::Unknown) return LoadVerdict::Cancel;
    return url.starts_with("in") || url.starts_with("out") || url.starts_with("move") ? LoadVerdict::Load
                                                                                      : LoadVerdict::Cancel;
  };
  return plan;
}

const char* name(FrameTracker::Action action) {
  switch (action) {
    case FrameTracker::Action::Use:
      return "use";
    case FrameTracker::Action::Ignore:
      return "ignore";
    case FrameTracker::Action::Wait:
      return "wait";
  }
  // Reached only by a value outside the enumerators; the "?" matches no expected trace, so the
  // case would fail.
  return "?";
}

// Runs the signals and writes what the tracker answered to each, and every plan it settled.
std::string run(const std::vector<Step>& steps) {
  FrameTracker tracker;
  std::string trace;
  // Numbers the navigation questions alone, redirects included, so "#1" in a trace is the first
  // question and not the first step.
  FrameTracker::Ticket next = 1;
  for (const Step& step : steps) {
    // Comparing addresses singles out the first step. Every later one writes its bar even when it
    // has nothing to say, so a case that opens with a silent RulesOk has a trace beginning with "
    // |".
    if (&step != &steps.front()) trace += " |";
    switch (step.signal) {
      case Signal::Ask:
      case Signal::AskRedirect: {
        const auto ticket = next++;
        // The plan may be settled within this call, and its text then lands in the trace before
        // the action's name is added below.
        const auto action = tracker.navigation(ticket, step.url, step.signal == Signal::AskRedirect,
                                               plan_for(step.url, trace));
        trace += std::string(" ") + name(action);
        // Read right after the decision, since the answer belongs to the latest load: "out"
        // followed by "in" gives "leave" and then none.
        if (tracker.leave_without_asking()) trace += " leave";
        break;
      }
      case Signal::RulesOk:
      case Signal::RulesFailed:
        // Hands back only the tickets that were told to wait, each with its final action; with
        // nothing waiting the step stays blank.
        for (const auto& [ticket, action] : tracker.rules_ready(step.signal == Signal::RulesOk)) {
          trace += " #" + std::to_string(ticket) + " " + name(action);
        }
        break;
      case Signal::Response:
        trace += tracker.subframe_response(step.url) ? " stop" : " go";
        break;
      case Signal::Stopped:
        // Returns nothing, so its effect shows only in the settled text and in whether the next
        // finish is reported.
        tracker.stopped_in_main_frame(step.url);
        break;
      case Signal::MainResource:
        trace += tracker.main_resource_started(step.url) ? " stop" : " go";
        break;
      case Signal::Failed:
        // "ours" means the tracker itself stopped the load, so the failure is not one for the
        // window to handle.
        trace += tracker.main_load_failed() ? " ours" : " theirs";
        break;
      case Signal::Started:
        // A load that starts ends the previous "leave" answer, which is why it is read again here.
        tracker.load_started();
        if (tracker.leave_without_asking()) trace += " leave";
        break;
      case Signal::Finished:
        // A stopped load still finishes as far as the engine is concerned; that one finish is
        // swallowed and the next is reported again.
        trace += tracker.report_finished() ? " reported" : " swallowed";
        break;
      case Signal::Gone:
        // Returns the waiting tickets so that their decisions can be ended; no plan is settled for
        // them.
        for (auto ticket : tracker.drop()) trace += " #" + std::to_string(ticket) + " dropped";
        break;
    }
  }
  return trace;
}

TEST(FrameTracker, SettlesEachLoadOnceItsFrameIsKnown) {
  using S = Signal;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* trace;
  };
  // In the case of one address asked for twice, the stop settles one plan as the main frame's and
  // leaves the other for the response, giving settled(out,main) and then settled(out,sub). In the
  // case where nobody let the address through, the stop settles nothing, yet the finish that
  // follows is still swallowed.
  const Case cases[] = {
      {"a verdict the same in either frame is settled at once, with no frame",
       {{S::RulesOk}, {S::Ask, "in"}, {S::Ask, "block"}},
       " | settled(in,none) use | settled(block,none) ignore"},
      {"a redirect the view already shows is the main frame's",
       {{S::RulesOk}, {S::AskRedirect, "out"}, {S::AskRedirect, "in"}},
       " | settled(out,main) ignore | settled(in,main) use"},
      {"an outside address is let through, and a frame's response settles it",
       {{S::RulesOk}, {S::Ask, "out"}, {S::Response, "out"}},
       " | use leave | settled(out,sub) go"},
      {"a frame's response stops what a frame may not load",
       {{S::RulesOk}, {S::Ask, "mail"}, {S::Response, "mail"}},
       " | use leave | settled(mail,sub) stop"},
      {"the rules stop it in the main frame: settled there, its finish never reported",
       {{S::RulesOk}, {S::Ask, "out"}, {S::Stopped, "out"}, {S::Finished}, {S::Finished}},
       " | use leave | settled(out,main) | swallowed | reported"},
      {"while the rules compile the load waits, then goes on for a frame",
       {{S::Ask, "out"}, {S::Ask, "in"}, {S::RulesOk}, {S::Response, "out"}},
       " wait | settled(in,none) use | #1 use | settled(out,sub) go"},
      {"rules that fail refuse the waiting and every later load whose frame matters, in no frame",
       {{S::Ask, "out"},
        {S::RulesFailed},
        {S::Ask, "out2"},
        {S::Ask, "move"},
        {S::Ask, "in"},
        {S::AskRedirect, "in"}},
       " wait | settled(out,unknown) #1 ignore | settled(out2,unknown) ignore |"
       " settled(move,unknown) ignore | settled(in,none) use | settled(in,main) use"},
      {"a move a frame asked for is stopped when the view asks for it as the main frame's document",
       {{S::RulesOk}, {S::Ask, "move"}, {S::Started}, {S::MainResource, "move"}, {S::Failed}, {S::Finished}},
       " | use leave | | settled(move,main) stop | ours | swallowed"},
      {"and loads when a frame's document answers",
       {{S::RulesOk}, {S::Ask, "move"}, {S::Response, "move"}, {S::MainResource, "move"}},
       " | use leave | settled(move,sub) go | go"},
      {"the main frame's own loads go on, and their failures are the window's",
       {{S::RulesOk}, {S::Ask, "in"}, {S::MainResource, "in"}, {S::Failed}, {S::Finished}},
       " | settled(in,none) use | go | theirs | reported"},
      {"a stop is forgotten with the next load",
       {{S::RulesOk}, {S::Ask, "move"}, {S::MainResource, "move"}, {S::Started}, {S::Failed}},
       " | use leave | settled(move,main) stop | | theirs"},
      {"a response for an address nobody let through settles nothing",
       {{S::RulesOk}, {S::Response, "out"}, {S::Stopped, "out"}, {S::Finished}},
       " | go | | swallowed"},
      {"a second fact about a load changes nothing",
       {{S::RulesOk}, {S::Ask, "out"}, {S::Response, "out"}, {S::Response, "out"}, {S::Stopped, "out"}},
       " | use leave | settled(out,sub) go | go |"},
      {"the same address twice is two loads",
       {{S::RulesOk}, {S::Ask, "out"}, {S::Ask, "out"}, {S::Stopped, "out"}, {S::Response, "out"}},
       " | use leave | use leave | settled(out,main) | settled(out,sub) go"},
      {"the beforeunload answer holds until the next load starts or is asked about",
       {{S::RulesOk}, {S::Ask, "out"}, {S::Started}, {S::Ask, "out2"}, {S::Ask, "in"}},
       " | use leave | | use leave | settled(in,none) use"},
      {"a window that goes stops the waiting decisions and settles nothing",
       {{S::Ask, "out"}, {S::Ask, "mail"}, {S::Gone}, {S::RulesOk}, {S::Response, "out"}},
       " wait | wait | #1 dropped #2 dropped | | go"},
  };
  // Each run has its own tracker, so no rule state or pending load passes from one case to the
  // next.
  for (const Case& c : cases) EXPECT_EQ(run(c.steps), c.trace) << c.what;
}

// Who asked for a load, from what the engine tells: the Referer's origin against the page shown,
// a frame of another origin having answered, the window's own loads and the history.
TEST(FrameTracker, TellsThePagesOwnLoadsFromAFramesByTheirReferrer) {
  const std::string page = "https://app.zelora.app/inbox";
  const std::string boot = "zel://localhost/index.html";
  struct Fact {
    // Only Ask writes to the result; the other kinds change what the tracker knows before the next
    // Ask.
    enum { WindowLoad, Commit, FrameAnswers, StopMain, Ask } what;
    std::string url;
    // Empty stands for a request without a Referer, which is judged by whether a frame of another
    // origin has answered since the page was committed.
    std::string referrer = "";
    bool history = false;
    bool redirect = false;
  };
  struct Case {
    const char* what;
    std::vector<Fact> steps;
    const char* asked;  // what each Ask answered
  };
  // In the case without a Referer, the frame from app.zelora.app leaves the answer at "page", and
  // the one from example.com turns it to "frame". The last Ask names the page's own origin and is
  // "page" again, so a Referer that is present outweighs the frames seen. For redirects the
  // Referer does not decide: the first is "page" despite a foreign one, and the second is "frame"
  // despite the page's own, because a load was stopped in between.
  const Case cases[] = {
      {"the window's own load, once",
       {{Fact::WindowLoad, boot},
        {Fact::Ask, boot},
        {Fact::Commit, page},
        {Fact::FrameAnswers, "https://example.com/f"},
        {Fact::Ask, boot}},
       " window frame"},
      {"the address as the engine writes it",
       {{Fact::WindowLoad, "https://app.zelora.app"}, {Fact::Ask, "https://app.zelora.app/"}},
       " window"},
      {"the page's Referer: its own origin, whatever its path",
       {{Fact::Commit, page},
        {Fact::Ask, "https://n1.zelora.app/", "https://app.zelora.app/"},
        {Fact::Ask, "https://example.com/", "https://app.zelora.app/other?x=1"}},
       " page page"},
      {"a Referer of another origin is a frame's, even a sibling host's",
       {{Fact::Commit, page},
        {Fact::Ask, page, "https://example.com/"},
        {Fact::Ask, page, "https://staging.zelora.app/"},
        {Fact::Ask, page, "http://app.zelora.app/"},
        {Fact::Ask, page, "not an address"}},
       " frame frame frame frame"},
      {"no Referer: the page's while no frame of another origin answered",
       {{Fact::Commit, page},
        {Fact::Ask, "mailto:a@b.c"},
        {Fact::FrameAnswers, "https://app.zelora.app/framed"},
        {Fact::Ask, "http://app.zelora.app/"},
        {Fact::FrameAnswers, "https://example.com/embed"},
        {Fact::Ask, "mailto:a@b.c"},
        {Fact::Ask, page, "https://app.zelora.app/"}},
       " page page frame page"},
      {"a frame of another origin counts until the next page is committed",
       {{Fact::Commit, page},
        {Fact::FrameAnswers, "zel://localhost/index.html"},
        {Fact::Ask, "mailto:a@b.c"},
        {Fact::Commit, page},
        {Fact::Ask, "mailto:a@b.c"}},
       " frame page"},
      {"the boot page has no frames: its hand-over is its own",
       {{Fact::Commit, boot}, {Fact::Ask, page}, {Fact::Ask, page, "https://example.com/"}},
       " page frame"},
      {"the history and reloads are the window's",
       {{Fact::Commit, page},
        {Fact::FrameAnswers, "https://example.com/embed"},
        {Fact::Ask, page, "", true},
        {Fact::Ask, page, "https://example.com/", true}},
       " window window"},
      {"a main-frame redirect is asked for by whoever asked for the load it redirects",
       {{Fact::Commit, page},
        {Fact::Ask, "https://example.com/r", "https://example.com/", false, true},
        {Fact::StopMain, "move"},
        {Fact::Ask, page, "https://app.zelora.app/", false, true}},
       " page frame"},
  };
  for (const Case& c : cases) {
    // The rules are made ready before any step; otherwise the navigation of a StopMain step would
    // be told to wait instead of being let through.
    FrameTracker tracker;
    (void)tracker.rules_ready(true);
    std::string asked;
    // Needed only because plan_for writes to it; this test does not compare it.
    std::string trace;
    for (const Fact& step : c.steps) {
      switch (step.what) {
        case Fact::WindowLoad:
          // Announces one load: the first Ask for the address is the window's, and a later one is
          // judged like any other request.
          tracker.window_load(step.url);
          break;
        case Fact::Commit:
          tracker.page_committed(step.url);
          break;
        case Fact::FrameAnswers:
          (void)tracker.subframe_response(step.url);
          break;
        case Fact::StopMain:
          (void)tracker.navigation(99, step.url, false, plan_for(step.url, trace));
          // The "move" plan refuses the main frame, so the stop must happen here. The redirect
          // asked about next relies on it to be counted as a frame's.
          EXPECT_TRUE(tracker.main_resource_started(step.url));
          break;
        case Fact::Ask:
          switch (tracker.requester(step.url, {step.referrer, step.history}, step.redirect)) {
            case zel::Requester::Window:
              asked += " window";
              break;
            case zel::Requester::Page:
              asked += " page";
              break;
            case zel::Requester::Frame:
              asked += " frame";
              break;
          }
          break;
      }
    }
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// A new-window request is judged from what its request says alone, and leaves the window's own
// load to its decision.
TEST(FrameTracker, NewWindowRequestsNeverTakeTheWindowsOwnLoad) {
  using zel::Requester;
  FrameTracker tracker;
  tracker.page_committed("https://app.zelora.app/inbox");
  tracker.window_load("https://staging.zelora.app/opened");
  // This call is given no address, so it cannot match the load announced above; the Referer alone
  // decides.
  EXPECT_EQ(tracker.page_requester({"https://example.com/", false}), Requester::Frame);
  EXPECT_EQ(tracker.page_requester({"https://app.zelora.app/", false}), Requester::Page);
  // Still the window's after two new-window requests, which shows that neither of them used up the
  // announced load.
  EXPECT_EQ(tracker.requester("https://staging.zelora.app/opened", {}, false), Requester::Window);
  (void)tracker.subframe_response("https://example.com/embed");
  EXPECT_EQ(tracker.page_requester({}), Requester::Frame);
  // The same question as before gets another answer: the announced load is used up, there is no
  // Referer, and a frame of another origin has answered.
  EXPECT_EQ(tracker.requester("https://staging.zelora.app/opened", {}, false), Requester::Frame);
}

TEST(FrameTracker, KeepsABoundedNumberOfPendingLoads) {
  FrameTracker tracker;
  std::vector<std::string> settled;
  // Every plan waits for its frame and would allow the load. Recording the address on settling
  // shows which plans were really run, something the returned verdicts alone would not tell.
  auto plan = [&settled](const std::string& url) {
    LoadPlan p;
    p.frame_matters = true;
    p.settle = [&settled, url](std::optional<Frame>) {
      settled.push_back(url);
      return LoadVerdict::Load;
    };
    return p;
  };
  (void)tracker.rules_ready(true);
  // One more than the limit, so exactly one load has to give way.
  const std::size_t asked = FrameTracker::kPendingLimit + 1;
  for (std::size_t i = 0; i < asked; ++i) {
    const std::string url = "out" + std::to_string(i);
    // Reaching the limit does not refuse the newest load: the last one is let through like the
    // others, and the oldest loses its place.
    EXPECT_EQ(tracker.navigation(i, url, false, plan(url)), FrameTracker::Action::Use);
  }
  EXPECT_EQ(tracker.pending(), FrameTracker::kPendingLimit);
  // The oldest went: its response is nobody's any more.
  EXPECT_FALSE(tracker.subframe_response("out0"));
  // False here means the plan ran and allowed the load, while for "out0" it means that no plan was
  // found. The list below tells the two apart, as it holds the last address alone.
  EXPECT_FALSE(tracker.subframe_response("out" + std::to_string(asked - 1)));
  EXPECT_EQ(settled, std::vector<std::string>{"out" + std::to_string(asked - 1)});
}

TEST(FrameTracker, APlanWithoutAWindowAnswerLoads) {
  FrameTracker tracker;
  (void)tracker.rules_ready(true);
  // The plan has no settle function set, and the load must still be let through rather than depend
  // on one.
  EXPECT_EQ(tracker.navigation(1, "in", false, LoadPlan{}), FrameTracker::Action::Use);
}

}  // namespace
