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
  Response,  // a document response that is not the main frame's main resource
  Stopped,   // the content rules stopped a top-frame load
  Started,
  Finished,
  Gone,
};

struct Step {
  Signal signal;
  const char* url = "";
};

// Addresses by their first letters, as the window would judge them: "in" loads anywhere, "block"
// nowhere, "out" loads in a frame and goes outside from the main frame, "mail" goes outside from
// the main frame and nowhere in a frame.
LoadPlan plan_for(const std::string& url, std::string& trace) {
  LoadPlan plan;
  plan.frame_matters = url.starts_with("out") || url.starts_with("mail");
  plan.settle = [url, &trace](std::optional<Frame> frame) {
    trace += " settled(" + url + "," + (!frame ? "none" : *frame == Frame::Main ? "main" : "sub") + ")";
    if (!frame) return url.starts_with("in") ? LoadVerdict::Load : LoadVerdict::Cancel;
    if (*frame == Frame::Main) return url.starts_with("in") ? LoadVerdict::Load : LoadVerdict::Cancel;
    return url.starts_with("in") || url.starts_with("out") ? LoadVerdict::Load : LoadVerdict::Cancel;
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
  return "?";
}

// Runs the signals and writes what the tracker answered to each, and every plan it settled.
std::string run(const std::vector<Step>& steps) {
  FrameTracker tracker;
  std::string trace;
  FrameTracker::Ticket next = 1;
  for (const Step& step : steps) {
    if (&step != &steps.front()) trace += " |";
    switch (step.signal) {
      case Signal::Ask:
      case Signal::AskRedirect: {
        const auto ticket = next++;
        const auto action = tracker.navigation(ticket, step.url, step.signal == Signal::AskRedirect,
                                               plan_for(step.url, trace));
        trace += std::string(" ") + name(action);
        if (tracker.leave_without_asking()) trace += " leave";
        break;
      }
      case Signal::RulesOk:
      case Signal::RulesFailed:
        for (const auto& [ticket, action] : tracker.rules_ready(step.signal == Signal::RulesOk)) {
          trace += " #" + std::to_string(ticket) + " " + name(action);
        }
        break;
      case Signal::Response:
        trace += tracker.subframe_response(step.url) ? " stop" : " go";
        break;
      case Signal::Stopped:
        tracker.stopped_in_main_frame(step.url);
        break;
      case Signal::Started:
        tracker.load_started();
        if (tracker.leave_without_asking()) trace += " leave";
        break;
      case Signal::Finished:
        trace += tracker.report_finished() ? " reported" : " swallowed";
        break;
      case Signal::Gone:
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
      {"rules that fail settle the waiting and every later load as the main frame's",
       {{S::Ask, "out"}, {S::RulesFailed}, {S::Ask, "out2"}, {S::Ask, "in"}},
       " wait | settled(out,main) #1 ignore | settled(out2,main) ignore | settled(in,main) use"},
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
  for (const Case& c : cases) EXPECT_EQ(run(c.steps), c.trace) << c.what;
}

TEST(FrameTracker, KeepsABoundedNumberOfPendingLoads) {
  FrameTracker tracker;
  std::vector<std::string> settled;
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
  const std::size_t asked = FrameTracker::kPendingLimit + 1;
  for (std::size_t i = 0; i < asked; ++i) {
    const std::string url = "out" + std::to_string(i);
    EXPECT_EQ(tracker.navigation(i, url, false, plan(url)), FrameTracker::Action::Use);
  }
  EXPECT_EQ(tracker.pending(), FrameTracker::kPendingLimit);
  // The oldest went: its response is nobody's any more.
  EXPECT_FALSE(tracker.subframe_response("out0"));
  EXPECT_FALSE(tracker.subframe_response("out" + std::to_string(asked - 1)));
  EXPECT_EQ(settled, std::vector<std::string>{"out" + std::to_string(asked - 1)});
}

TEST(FrameTracker, APlanWithoutAWindowAnswerLoads) {
  FrameTracker tracker;
  (void)tracker.rules_ready(true);
  EXPECT_EQ(tracker.navigation(1, "in", false, LoadPlan{}), FrameTracker::Action::Use);
}

}  // namespace
