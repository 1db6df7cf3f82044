#include "shell/frame_tracker.hpp"

#include <algorithm>

namespace zel {

namespace {

FrameTracker::Action act(LoadVerdict verdict) {
  return verdict == LoadVerdict::Load ? FrameTracker::Action::Use : FrameTracker::Action::Ignore;
}

}  // namespace

LoadVerdict settle(LoadPlan& plan, std::optional<Frame> frame) {
  // Settled once: a second fact about the same load changes nothing.
  auto settle_once = std::exchange(plan.settle, nullptr);
  return settle_once ? settle_once(frame) : LoadVerdict::Load;
}

FrameTracker::Action FrameTracker::navigation(Ticket ticket, const std::string& url, bool redirect_to_shown,
                                              LoadPlan plan) {
  leave_without_asking_ = false;
  if (redirect_to_shown || rules_ == RulesState::Failed) return act(settle(plan, Frame::Main));
  if (!plan.frame_matters) return act(settle(plan, std::nullopt));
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
    out.emplace_back(held.ticket,
                     applied ? let_through(std::move(held.load)) : act(settle(held.load.plan, Frame::Main)));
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

void FrameTracker::load_started() { leave_without_asking_ = false; }

bool FrameTracker::report_finished() { return !std::exchange(swallow_finished_, false); }

std::vector<FrameTracker::Ticket> FrameTracker::drop() {
  std::vector<Ticket> out;
  for (const Held& held : std::exchange(held_, {})) out.push_back(held.ticket);
  pending_.clear();
  return out;
}

}  // namespace zel
