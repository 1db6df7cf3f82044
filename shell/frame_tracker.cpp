#include "shell/frame_tracker.hpp"

#include <algorithm>
#include <optional>

#include "url/url.hpp"

namespace zel {

namespace {

FrameTracker::Action act(LoadVerdict verdict) {
  return verdict == LoadVerdict::Load ? FrameTracker::Action::Use : FrameTracker::Action::Ignore;
}

// The address as the engine writes it ("https://host" and "https://host/" are one load).
std::string tracker_normal(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed ? parsed->href() : address;
}

// Never true for an address without an origin of its own (an opaque origin is no other's).
bool tracker_same_origin(const std::string& a, const std::string& b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  return x && y && x->origin() == y->origin();
}

}  // namespace

LoadVerdict settle(LoadPlan& plan, std::optional<Frame> frame) {
  // Settled once: a second fact about the same load changes nothing.
  auto settle_once = std::exchange(plan.settle, nullptr);
  return settle_once ? settle_once(frame) : LoadVerdict::Load;
}

void FrameTracker::window_load(const std::string& url) { window_load_ = tracker_normal(url); }

Requester FrameTracker::requester(const std::string& url, const LoadOrigin& origin, bool redirect_to_shown) {
  if (redirect_to_shown) return main_from_page_ ? Requester::Page : Requester::Frame;
  if (!window_load_.empty() && tracker_normal(url) == window_load_) {
    window_load_.clear();
    return Requester::Window;
  }
  return page_requester(origin);
}

Requester FrameTracker::page_requester(const LoadOrigin& origin) const {
  if (origin.history) return Requester::Window;
  if (!origin.referrer.empty())
    return tracker_same_origin(origin.referrer, shown_) ? Requester::Page : Requester::Frame;
  return foreign_frames_ ? Requester::Frame : Requester::Page;
}

FrameTracker::Action FrameTracker::navigation(Ticket ticket, const std::string& url, bool redirect_to_shown,
                                              LoadPlan plan) {
  leave_without_asking_ = false;
  if (redirect_to_shown) return act(settle(plan, Frame::Main));
  if (!plan.frame_matters) return act(settle(plan, std::nullopt));
  // Without the rules a frame's load and the main frame's look alike to the end.
  if (rules_ == RulesState::Failed) return act(settle(plan, Frame::Unknown));
  if (rules_ == RulesState::Compiling) {
    held_.push_back({ticket, {url, std::move(plan)}});
    return Action::Wait;
  }
  return let_through({url, std::move(plan)});
}

FrameTracker::Action FrameTracker::let_through(Pending load) {
  if (pending_.size() == kPendingLimit) pending_.pop_front();
  pending_.push_back(std::move(load));
  leave_without_asking_ = true;
  return Action::Use;
}

std::vector<std::pair<FrameTracker::Ticket, FrameTracker::Action>> FrameTracker::rules_ready(bool applied) {
  rules_ = applied ? RulesState::Applied : RulesState::Failed;
  std::vector<std::pair<Ticket, Action>> out;
  for (Held& held : std::exchange(held_, {})) {
    out.emplace_back(held.ticket, applied ? let_through(std::move(held.load))
                                          : act(settle(held.load.plan, Frame::Unknown)));
  }
  return out;
}

bool FrameTracker::take(const std::string& url, LoadPlan& plan) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.url == url; });
  if (it == pending_.end()) return false;
  plan = std::move(it->plan);
  pending_.erase(it);
  return true;
}

bool FrameTracker::subframe_response(const std::string& url) {
  // Before any script of the frame runs, stopped or not.
  if (!tracker_same_origin(url, shown_)) foreign_frames_ = true;
  LoadPlan plan;
  if (!take(url, plan)) return false;
  return settle(plan, Frame::Sub) != LoadVerdict::Load;
}

void FrameTracker::stopped_in_main_frame(const std::string& url) {
  swallow_finished_ = true;
  LoadPlan plan;
  // Already stopped: the verdict can only be to stop it, what the window does with it still counts.
  if (take(url, plan)) (void)settle(plan, Frame::Main);
}

bool FrameTracker::main_resource_started(const std::string& url) {
  main_from_page_ = true;
  LoadPlan plan;
  if (!take(url, plan) || settle(plan, Frame::Main) == LoadVerdict::Load) return false;
  main_from_page_ = false;
  stopped_main_ = true;
  swallow_finished_ = true;
  return true;
}

bool FrameTracker::main_load_failed() { return std::exchange(stopped_main_, false); }

void FrameTracker::load_started() {
  leave_without_asking_ = false;
  stopped_main_ = false;
}

void FrameTracker::page_committed(const std::string& url) {
  shown_ = url;
  foreign_frames_ = false;
}

bool FrameTracker::report_finished() { return !std::exchange(swallow_finished_, false); }

std::vector<FrameTracker::Ticket> FrameTracker::drop() {
  std::vector<Ticket> out;
  for (const Held& held : std::exchange(held_, {})) out.push_back(held.ticket);
  pending_.clear();
  return out;
}

}  // namespace zel
