/*
 * Keeps recent navigation decisions, document responses and menu picks in three separate queues
 * and joins them by address when a download starts. Addresses lose their fragment both when noted
 * and when looked up, so the two sides match. A matched fact leaves its queue, so asking twice can
 * give different answers.
 */
#include "shell/download_witness.hpp"

#include <algorithm>
#include <utility>

namespace zel {

namespace {

// A download's address and the load it came from are written alike but for a fragment, which no
// request carries.
std::string witness_key(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

}  // namespace

void DownloadWitness::note(std::deque<Seen>& seen, Seen fact) {
  if (seen.size() == kLimit) seen.pop_front();
  seen.push_back(std::move(fact));
}

// Expiry checks only the front, so it relies on facts being noted in time order; one aged exactly
// 300 seconds still counts.
bool DownloadWitness::take(std::deque<Seen>& seen, const std::string& url, Clock::time_point now, Seen& out) {
  while (!seen.empty() && now - seen.front().at > kLife) seen.pop_front();
  // The latest: a load asked about again is the one now under way.
  auto it = std::find_if(seen.rbegin(), seen.rend(), [&](const Seen& s) { return s.url == url; });
  if (it == seen.rend()) return false;
  out = std::move(*it);
  // base() of a reverse iterator lies one past its element: for the last of three, next(it).base()
  // is index 2, the element itself.
  seen.erase(std::next(it).base());
  return true;
}

void DownloadWitness::navigation(std::string_view url, bool user_action, Clock::time_point now) {
  note(navigations_, {witness_key(url), user_action, "", now});
}

void DownloadWitness::response(std::string_view url, std::string_view fetch_site, Clock::time_point now) {
  note(responses_, {witness_key(url), false, std::string(fetch_site), now});
}

void DownloadWitness::user_pick(std::string_view url, Clock::time_point now) {
  note(picks_, {witness_key(url), true, "", now});
}

DownloadStart DownloadWitness::started(std::string_view url, std::string_view page_url,
                                       Clock::time_point now) {
  DownloadStart start;
  start.url = std::string(url);
  start.page_url = std::string(page_url);
  const std::string k = witness_key(url);
  Seen fact;
  if (take(navigations_, k, now, fact)) start.user_action = fact.user_action;
  // Looked up after the navigation, so a pick can only turn the flag on.
  if (take(picks_, k, now, fact)) start.user_action = true;
  if (take(responses_, k, now, fact)) {
    start.from_response = true;
    start.fetch_site = std::move(fact.fetch_site);
  }
  return start;
}

}  // namespace zel
