/*
 * Checks how a right-click menu is planned and what its entries then do. The plan tests pass a
 * link address and the engine's entry list to context_menu_plan, then compare the entries it adds,
 * the flags for what stays and the labels. The last test runs the two handlers against a fake
 * shell, a recording opener and a log in a scratch directory. There the calls share one repeat
 * guard and one log, so their order decides both what is opened and how the log reads.
 */
#include "window/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"

namespace {

using zel::ContextEntry;

// Keeps the plan's order, so comparing the result with a list also checks which entry comes first.
std::vector<std::string> ids(const zel::ContextMenuPlan& plan) {
  std::vector<std::string> out;
  for (const auto& item : plan.added) out.push_back(item.id);
  return out;
}

// What the menu shows after the plan: the client's entries, then the engine's kept ones under the
// plan's label ("-" for a separator, "=" where the engine's own label stays).
std::vector<std::string> shown(const zel::ContextMenuRequest& request) {
  const auto plan = zel::window::context_menu_plan(request);
  // keep and labels run parallel to request.entries: index i means the same entry in all three.
  // These are EXPECTs because gtest's fatal assertions cannot be used in a function that returns a
  // value.
  EXPECT_EQ(plan.keep.size(), request.entries.size());
  EXPECT_EQ(plan.labels.size(), request.entries.size());
  std::vector<std::string> out;
  for (const auto& item : plan.added) out.push_back(item.label);
  for (std::size_t i = 0; i < request.entries.size() && i < plan.keep.size(); ++i) {
    if (!plan.keep[i]) continue;
    if (request.entries[i] == ContextEntry::Separator) {
      // The output shows "-" whatever the label is, so a separator that was wrongly given one has
      // to be caught here.
      EXPECT_EQ(plan.labels[i], "");
      out.emplace_back("-");
    } else {
      // An empty label on a kept entry means the engine's text stays, as for a spelling guess,
      // whose text is the suggested word.
      out.push_back(plan.labels[i].empty() ? "=" : plan.labels[i]);
    }
  }
  return out;
}

TEST(ContextMenuPlan, NoSecondWindowAndTheClientsOwnLinkEntries) {
  // The same five entries are used with each link below, and all five must go even when the link
  // is empty.
  const std::vector<ContextEntry> link_menu{ContextEntry::OpenLink, ContextEntry::OpenInNewWindow,
                                            ContextEntry::Download, ContextEntry::CopyLinkAddress,
                                            ContextEntry::Other};
  struct Case {
    std::string link;
    std::vector<std::string> added;
  };
  // The scheme decides what is added: https and mailto can be opened and copied, javascript can
  // only be copied, and no link adds nothing.
  const Case cases[] = {
      {"https://example.com/a", {"open-in-browser", "copy-link-address"}},
      {"mailto:a@example.com", {"open-in-browser", "copy-link-address"}},
      {"javascript:alert(1)", {"copy-link-address"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto plan = zel::window::context_menu_plan({c.link, link_menu});
    EXPECT_EQ(plan.keep, (std::vector<bool>{false, false, false, false, false})) << c.link;
    EXPECT_EQ(ids(plan), c.added) << c.link;
  }
  EXPECT_EQ(zel::window::context_menu_plan({"", {ContextEntry::OpenInNewWindow, ContextEntry::Inspect}}).keep,
            (std::vector<bool>{false, true}));
}

// The menus the engine builds (WebKitGTK 2.50, developer extras on), as the user then sees them:
// all in Korean, nothing that repeats a click or opens a window, no stray separator.
TEST(ContextMenuPlan, TheEnginesMenusInTheClientsLanguage) {
  using E = ContextEntry;
  struct Case {
    const char* what;
    zel::ContextMenuRequest request;
    std::vector<std::string> shown;
  };
  // A separator survives only between two kept engine entries, and a run of them shrinks to one.
  // In "image in a link" the first separator goes because every engine entry before it was
  // dropped, while the second stays between the image entries and Inspect. The client's added
  // entries do not count: in "link" they stand directly before Inspect.
  const Case cases[] = {
      {"link",
       {"https://example.com/a",
        {E::OpenLink, E::OpenInNewWindow, E::Download, E::CopyLinkAddress, E::Separator, E::Inspect}},
       {"브라우저에서 열기", "링크 주소 복사", "요소 검사"}},
      {"image in a link",
       {"https://example.com/a",
        {E::OpenLink, E::OpenInNewWindow, E::Download, E::CopyLinkAddress, E::Separator, E::OpenInNewWindow,
         E::SaveImage, E::CopyImage, E::CopyImageAddress, E::Separator, E::Inspect}},
       {"브라우저에서 열기", "링크 주소 복사", "이미지 저장", "이미지 복사", "이미지 주소 복사", "-",
        "요소 검사"}},
      {"link, production (no developer extras)",
       {"https://example.com/a", {E::OpenLink, E::OpenInNewWindow, E::Download, E::CopyLinkAddress}},
       {"브라우저에서 열기", "링크 주소 복사"}},
      {"page",
       {"", {E::GoBack, E::GoForward, E::Stop, E::Reload, E::Separator, E::Inspect}},
       {"뒤로", "앞으로", "중지", "새로 고침", "-", "요소 검사"}},
      {"misspelt word in a text field",
       {"",
        {E::SpellingGuess, E::SpellingGuess, E::Separator, E::IgnoreSpelling, E::LearnSpelling, E::Separator,
         E::Cut, E::Copy, E::Paste, E::Delete, E::Separator, E::SelectAll, E::InsertEmoji, E::Separator,
         E::Other, E::Separator, E::Inspect}},
       {"=", "=", "-", "맞춤법 무시", "사전에 추가", "-", "잘라내기", "복사", "붙여넣기", "삭제", "-",
        "모두 선택", "이모지 넣기", "-", "요소 검사"}},
      {"no suggestion",
       {"", {E::NoGuesses, E::Separator, E::PastePlainText}},
       {"추천 단어 없음", "-", "서식 없이 붙여넣기"}},
      {"video",
       {"",
        {E::OpenInNewWindow, E::SaveVideo, E::CopyVideoAddress, E::Separator, E::Other, E::Other,
         E::Fullscreen, E::Separator, E::Play, E::Mute}},
       {"동영상 저장", "동영상 주소 복사", "-", "전체 화면", "-", "재생", "음소거"}},
      {"audio",
       {"", {E::SaveAudio, E::CopyAudioAddress, E::Pause}},
       {"오디오 저장", "오디오 주소 복사", "일시 정지"}},
      {"only what goes", {"", {E::Separator, E::Other, E::Separator, E::OpenLink, E::Separator}}, {}},
      {"separators around what goes",
       {"",
        {E::Separator, E::Copy, E::Separator, E::Other, E::Separator, E::Separator, E::Paste, E::Separator}},
       {"복사", "-", "붙여넣기"}},
      {"grammar", {"", {E::IgnoreGrammar}}, {"문법 무시"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.request), c.shown) << c.what;
}

TEST(ContextMenuItems, OpenThroughTheGuardAndCopy) {
  zel::test::Scratch dir;
  zel::test::FakeShell shell;
  ASSERT_TRUE(shell.add_main_window().ok());
  std::vector<std::string> opened;
  auto log = zel::base::open_diagnostic_log_at((dir / "log").string());
  auto handler = zel::window::make_context_item_handler(
      {shell.app(), zel::window::default_navigation_policy(), std::make_shared<zel::window::CurrentUrl>(),
       std::make_shared<zel::window::ExternalOpenGuard>(),
       [&opened](const std::string& a, auto done) {
         opened.push_back(a);
         done(std::nullopt);
       },
       log});
  handler("open-in-browser", "https://example.com/a?x=1");
  handler("open-in-browser", "https://example.com/a?x=1");  // within the repeat guard
  handler("open-in-browser", "javascript:alert(1)");
  handler("copy-link-address", "https://example.com/b");
  // Comparing the whole list also proves that the repeated click and the javascript address never
  // reached the opener.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a?x=1"});
  EXPECT_EQ(shell.clipboard, std::vector<std::string>{"https://example.com/b"});
  auto menu = zel::window::make_context_menu_handler(log);
  (void)menu({"https://example.com/a", {ContextEntry::OpenLink, ContextEntry::OpenInNewWindow}});
  (void)menu({"", {ContextEntry::Copy, ContextEntry::Separator, ContextEntry::Other, ContextEntry::Inspect}});
  // The opener received "?x=1" but the log line leaves the query out. The repeat, the javascript
  // address and the copy add no line. Each menu line names what is shown after planning, so Other
  // is missing from the second one. The log object is still alive here, so its lines must reach
  // the file as they are written.
  EXPECT_EQ(zel::test::read_text(dir / "log"),
            "ZEL_SMOKE EXTERNAL_OPEN url=https://example.com/a\n"
            "ZEL_SMOKE CONTEXT_MENU entries=open-in-browser,copy-link-address\n"
            "ZEL_SMOKE CONTEXT_MENU entries=copy,separator,inspect\n");
}

}  // namespace
