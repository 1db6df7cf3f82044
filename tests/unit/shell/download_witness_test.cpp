/*
 * Feeds facts about an address (navigation decisions, responses, context menu picks) to a
 * DownloadWitness and checks which of them the next download of that address is given. A download
 * takes the facts it matches, so the order of the calls decides each result. All times are passed
 * in as arguments, which lets expiry be tested without waiting.
 */
#include "shell/download_witness.hpp"

#include <gtest/gtest.h>

namespace {

using zel::DownloadWitness;
using namespace std::chrono_literals;

class DownloadWitnessTest : public ::testing::Test {
 protected:
  DownloadWitness::Clock::time_point at(std::chrono::seconds s) const { return t0_ + s; }
  // Asks at the base time unless told otherwise, the same moment as facts recorded at 0s, so age
  // plays no part by default.
  zel::DownloadStart started(const std::string& url, std::chrono::seconds s = 0s) {
    return witness_.started(url, "https://app.example/inbox", at(s));
  }

  DownloadWitness witness_;
  DownloadWitness::Clock::time_point t0_ = DownloadWitness::Clock::now();
};

TEST_F(DownloadWitnessTest, ALinkDownloadHasOnlyItsNavigation) {
  witness_.navigation("https://a.example/f.bin", false, at(0s));
  const zel::DownloadStart s = started("https://a.example/f.bin");
  EXPECT_EQ(s.url, "https://a.example/f.bin");
  EXPECT_EQ(s.page_url, "https://app.example/inbox");
  EXPECT_FALSE(s.user_action);
  EXPECT_FALSE(s.from_response);
  EXPECT_EQ(s.fetch_site, "");
}

TEST_F(DownloadWitnessTest, AFileAnswerCarriesItsRequestsFetchSite) {
  witness_.navigation("https://a.example/redir", true, at(0s));
  // The download starts under the final address, so the user action has to be found there; the
  // fact for /redir is left unused.
  witness_.navigation("https://a.example/file", true, at(0s));  // the redirect, asked about again
  witness_.response("https://a.example/file", "cross-site", at(1s));
  const zel::DownloadStart s = started("https://a.example/file", 1s);
  EXPECT_TRUE(s.user_action);
  EXPECT_TRUE(s.from_response);
  EXPECT_EQ(s.fetch_site, "cross-site");
}

TEST_F(DownloadWitnessTest, EachFactServesOneDownloadTheLatestFirst) {
  witness_.navigation("https://a.example/f", true, at(0s));
  // The two facts differ only in their flag, which shows which one was taken: false is the one
  // from 1s, then true the one from 0s.
  witness_.navigation("https://a.example/f", false, at(1s));
  EXPECT_FALSE(started("https://a.example/f", 1s).user_action);
  EXPECT_TRUE(started("https://a.example/f", 1s).user_action);
  EXPECT_FALSE(started("https://a.example/f", 1s).user_action);  // none left
  // An address's fragment is no other address; an address without one is.
  witness_.navigation("https://a.example/g#part", true, at(2s));
  // Asked before /g, so the next line also shows that a miss uses up nothing.
  EXPECT_FALSE(started("https://a.example/h", 2s).user_action);
  EXPECT_TRUE(started("https://a.example/g", 2s).user_action);
}

TEST_F(DownloadWitnessTest, TheUsersPickInTheContextMenuIsAUserAction) {
  witness_.user_pick("https://cdn.example/pic.png", at(0s));
  EXPECT_TRUE(started("https://cdn.example/pic.png").user_action);
  EXPECT_FALSE(started("https://cdn.example/pic.png").user_action);
}

TEST_F(DownloadWitnessTest, OldAndOverflowingFactsAreForgotten) {
  witness_.navigation("https://a.example/old", true, at(0s));
  witness_.response("https://a.example/old", "same-origin", at(0s));
  // One second past the lifetime drops the navigation and the response alike.
  const zel::DownloadStart late = started("https://a.example/old", DownloadWitness::kLife + 1s);
  EXPECT_FALSE(late.user_action);
  EXPECT_FALSE(late.from_response);

  witness_.navigation("https://a.example/first", true, at(0s));
  // With these, kLimit facts follow "first", which pushes it out. All carry the same time, so age
  // cannot be the reason.
  for (std::size_t i = 0; i < DownloadWitness::kLimit; ++i) {
    witness_.navigation("https://a.example/" + std::to_string(i), false, at(0s));
  }
  EXPECT_FALSE(started("https://a.example/first").user_action);
}

}  // namespace
