/*
 * Checks how an address is sorted into loading, going outside or being blocked, how it is written
 * to the log, and how repeated requests to open it outside are held back. The first two tests are
 * plain tables over pure calls. The rest drive a guard with chosen times instead of waiting: the
 * fixture passes a time to each call, and the last test replaces the guard's own clock. Openers
 * here only record the address and report back at once, so nothing leaves the process.
 */
#include "window/navigation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "window/context_menu.hpp"

namespace fs = std::filesystem;

namespace {

using zel::window::classify_navigation;
using zel::window::NavigationDecision;
using zel::window::NavigationPolicy;

// In order: the service hosts that may load, the scheme of the packaged pages, and a host that is
// blocked over both http and https.
const NavigationPolicy kPolicy{{"app.zelora.app", "staging.zelora.app"}, "zel", "vercel.live"};

TEST(ClassifyNavigation, RulesInOrder) {
  struct Case {
    const char* address;
    NavigationDecision decision;
  };
  using D = NavigationDecision;
  const Case cases[] = {
      {"zel://localhost/index.html", D::Allow},
      {"zel://localhost:8080/index.html", D::Block},
      {"zel://other/index.html", D::Block},
      {"zel://u@localhost/index.html", D::Block},
      {"tel:+821012345678", D::OpenExternal},
      {"mailto:a@b.c?subject=x", D::OpenExternal},
      {"about:blank", D::Allow},
      {"about:srcdoc", D::Allow},
      {"about:blank#x", D::Block},
      {"about:blank?x", D::Block},
      {"about:config", D::Block},
      {"https://zel.localhost/index.html", D::OpenExternal},
      {"http://zel.localhost/", D::OpenExternal},
      {"https://u:p@zel.localhost/", D::Block},
      {"https://vercel.live/feedback", D::Block},
      {"http://vercel.live/", D::Block},
      {"https://u@app.zelora.app/", D::Block},
      {"http://u:p@staging.zelora.app/", D::Block},
      {"https://app.zelora.app/inbox?token=x#y", D::Allow},
      {"https://staging.zelora.app/", D::Allow},
      {"https://APP.ZELORA.APP/", D::Allow},
      {"https://app.zelora.app:443/", D::Allow},
      {"https://app.zelora.app:8443/", D::OpenExternal},
      {"http://app.zelora.app/inbox", D::OpenExternal},
      {"https://sub.app.zelora.app/", D::OpenExternal},
      {"https://app.zelora.app./", D::OpenExternal},
      {"https://example.com/zel-smoke", D::OpenExternal},
      {"https://u:p@example.com/", D::OpenExternal},
      {"javascript:alert(1)", D::Block},
      {"file:///etc/passwd", D::Block},
      {"data:text/html,hi", D::Block},
      {"blob:https://app.zelora.app/uuid", D::Block},
      {"ftp://example.com/", D::Block},
      {"wss://app.zelora.app/", D::Block},
      {"not a url", D::Block},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_navigation(std::string_view(c.address), kPolicy), c.decision) << c.address;
  }
}

TEST(LogUrl, OriginAndPathOnly) {
  struct Case {
    const char* address;
    const char* logged;
  };
  // Credentials, query and fragment are dropped, while a port that is not the default stays. For
  // mailto, tel, about and javascript only the scheme is logged, since the rest of such an address
  // is itself the content.
  const Case cases[] = {
      {"https://app.zelora.app/inbox?token=secret#frag", "https://app.zelora.app/inbox"},
      {"https://user:pw@example.com:8443/a/b?q", "https://example.com:8443/a/b"},
      {"zel://localhost/index.html", "zel://localhost/index.html"},
      {"zel://localhost:8080/index.html?q", "zel://localhost:8080/index.html"},
      {"mailto:someone@example.com?subject=x", "mailto:"},
      {"tel:+8210", "tel:"},
      {"about:blank#x", "about:"},
      {"javascript:alert(document.cookie)", "javascript:"},
      {"file:///home/u/secret.txt", "file:///home/u/secret.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::window::log_url(std::string_view(c.address)), c.logged) << c.address;
  }
}

class OpenExternalTest : public ::testing::Test {
 protected:
  void SetUp() override { log_ = zel::base::open_diagnostic_log_at((dir_ / "log").string()); }
  std::string log_text() const { return zel::test::read_text(dir_ / "log"); }
  // Returns true when the address was handed to the opener, even if opening then failed, and false
  // when the guard held it back.
  bool open(const std::string& address, int at_ms) {
    return zel::window::open_external(address, guard_, opener_, log_, t0_ + std::chrono::milliseconds(at_ms));
  }

  zel::test::Scratch scratch_;
  // A reference into scratch_, so scratch_ must stay declared before it: members are initialised
  // in declaration order.
  const fs::path& dir_ = scratch_.path();
  zel::base::DiagnosticLog log_;
  zel::window::ExternalOpenGuard guard_;
  std::vector<std::string> opened_;
  std::optional<std::string> fail_with_;
  // Reads fail_with_ when called, so a test can set the failure after the fixture is built; none
  // means success.
  zel::platform::UrlOpener opener_ = [this](const std::string& a, auto done) {
    opened_.push_back(a);
    done(fail_with_);
  };
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

TEST_F(OpenExternalTest, SameTextWithinRepeatWindowOpensOnce) {
  EXPECT_TRUE(open("https://example.com/a?t=1", 0));
  EXPECT_FALSE(open("https://example.com/a?t=1", 900));  // suppressed; does not restart the window
  EXPECT_TRUE(open("https://example.com/a?t=2", 1000));  // different text
  EXPECT_TRUE(open("https://example.com/a?t=1", 1500));  // 1.5 s after the first
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/a?t=1", "https://example.com/a?t=2",
                                               "https://example.com/a?t=1"}));
  // The lines for t=1 and t=2 look the same because the query is not logged; the suppressed call
  // leaves no line.
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE EXTERNAL_OPEN url=https://example.com/a\n"
            "ZEL_SMOKE EXTERNAL_OPEN url=https://example.com/a\n"
            "ZEL_SMOKE EXTERNAL_OPEN url=https://example.com/a\n");
}

// The window is half-open: 1499 ms after an opening is inside, 1500 ms is outside. The opening at
// 1500 starts a new window, so 2999 is refused (1499 ms later) and 3000 opens.
TEST_F(OpenExternalTest, RepeatWindowEndsAtExactly1500Ms) {
  EXPECT_TRUE(open("mailto:a@b.c", 0));
  EXPECT_FALSE(open("mailto:a@b.c", 1));
  EXPECT_FALSE(open("mailto:a@b.c", 1499));  // suppressed, and the window still counts from 0
  EXPECT_TRUE(open("mailto:a@b.c", 1500));
  EXPECT_FALSE(open("mailto:a@b.c", 2999));
  EXPECT_TRUE(open("mailto:a@b.c", 3000));
  EXPECT_EQ(opened_.size(), 3u);
}

// The reason goes to stderr only; the log gets a bare failure line after the usual one. The call
// at 100 ms adds nothing to it.
TEST_F(OpenExternalTest, FailureIsLoggedAndStillSuppressesRepeat) {
  fail_with_ = "no handler";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(open("mailto:a@b.c", 0));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "external open failed: no handler\n");
  EXPECT_FALSE(open("mailto:a@b.c", 100));
  EXPECT_EQ(log_text(), "ZEL_SMOKE EXTERNAL_OPEN url=mailto:\nZEL_SMOKE EXTERNAL_OPEN_FAILED\n");
}

// The three ways a user sends an address outside (a link in the page, a link that asks for a new
// window, the context menu's entry) go through one guard on the guard's clock: what one has just
// opened the others do not open again, and a suppressed click does not move the 1.5 s on.
TEST(ExternalOpenGuard, ClicksOnEveryPathShareTheRepeatWindow) {
  enum class Via { Link, NewWindow, Menu };
  struct Click {
    Via via;
    int at_ms;
    bool opens;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
  };
  // In the last case the opening at 0 holds back 1000 and 1499 whichever path they take. The menu
  // opens at 1500 and starts the next window, which refuses 2999 and ends at 3000.
  const Case cases[] = {
      {"boundary", {{Via::Link, 0, true}, {Via::Link, 1499, false}, {Via::Link, 1500, true}}},
      {"suppressed click does not restart",
       {{Via::Link, 0, true}, {Via::Link, 1000, false}, {Via::Link, 1600, true}}},
      {"paths share one guard",
       {{Via::NewWindow, 0, true},
        {Via::Link, 1000, false},
        {Via::Menu, 1499, false},
        {Via::Menu, 1500, true},
        {Via::NewWindow, 2999, false},
        {Via::Link, 3000, true}}},
  };
  const std::string address = "https://example.com/a?t=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::test::FakeShell shell;
    auto guard = std::make_shared<zel::window::ExternalOpenGuard>();
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int at_ms = 0;
    // Captures at_ms by reference, so setting it before a click moves the guard's clock.
    guard->now = [&] { return t0 + std::chrono::milliseconds(at_ms); };
    std::vector<std::string> opened;
    zel::window::NavigationContext context{shell.app(),
                                           kPolicy,
                                           std::make_shared<zel::window::CurrentUrl>(),
                                           guard,
                                           [&opened](const std::string& a, auto done) {
                                             opened.push_back(a);
                                             done(std::nullopt);
                                           },
                                           {}};
    // All three handlers come from one context and so hold the same guard; a guard for each would
    // let every path open once.
    auto link = zel::window::make_navigation_handler(context);
    auto new_window = zel::window::make_new_window_handler(context);
    auto menu = zel::window::make_context_item_handler(context);
    for (const Click& click : c.clicks) {
      at_ms = click.at_ms;
      const std::size_t before = opened.size();
      switch (click.via) {
        case Via::Link:
          // The link is settled as the main frame's, and the verdict is Cancel whether the address
          // opens or is suppressed: the window keeps its page either way.
          EXPECT_EQ(link({address, zel::Requester::Page}).settle(zel::Frame::Main), zel::LoadVerdict::Cancel);
          break;
        case Via::NewWindow:
          // The true marks a user action, without which a new window opens nothing outside.
          new_window({address, true});
          break;
        case Via::Menu:
          menu("open-in-browser", address);
          break;
      }
      EXPECT_EQ(opened.size() - before, click.opens ? 1u : 0u) << "click at " << click.at_ms << " ms";
    }
    // The opener gets the full address, query included, unlike the log.
    for (const std::string& a : opened) EXPECT_EQ(a, address);
  }
}

}  // namespace
