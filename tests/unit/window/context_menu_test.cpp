/*
 * Checks which of the engine's own link entries survive in the context menu, which entries the
 * client adds, and what choosing an added entry does. The plan test is pure: a link and a list of
 * engine entries go in, a keep flag per entry and the added ids come out. The handler test runs
 * the item and menu handlers against a fake shell and one log file, so the order of the log
 * follows the order of the calls.
 */
#include "window/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"

namespace {

using zel::ContextEntry;

std::vector<std::string> ids(const zel::ContextMenuPlan& plan) {
  std::vector<std::string> out;
  for (const auto& item : plan.added) out.push_back(item.id);
  return out;
}

TEST(ContextMenuPlan, NoSecondWindowAndTheClientsOwnLinkEntries) {
  const std::vector<ContextEntry> link_menu{ContextEntry::OpenLink, ContextEntry::OpenInNewWindow,
                                            ContextEntry::Download, ContextEntry::CopyLinkAddress,
                                            ContextEntry::Other};
  struct Case {
    std::string link;
    std::vector<std::string> added;
  };
  // A javascript: link can still be copied but is not offered for opening, and an empty link adds
  // nothing.
  const Case cases[] = {
      {"https://example.com/a", {"open-in-browser", "copy-link-address"}},
      {"mailto:a@example.com", {"open-in-browser", "copy-link-address"}},
      {"javascript:alert(1)", {"copy-link-address"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto plan = zel::window::context_menu_plan({c.link, link_menu});
    // Flags match `link_menu` by position: the second and fourth entries, OpenInNewWindow and
    // CopyLinkAddress, go whatever the link is, even an empty one.
    EXPECT_EQ(plan.keep, (std::vector<bool>{true, false, true, false, true})) << c.link;
    EXPECT_EQ(ids(plan), c.added) << c.link;
  }
  EXPECT_EQ(zel::window::context_menu_plan({"", {ContextEntry::OpenInNewWindow, ContextEntry::Inspect}}).keep,
            (std::vector<bool>{false, true}));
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
         // No error text means the open succeeded, so no failure is logged.
         done(std::nullopt);
       },
       log});
  handler("open-in-browser", "https://example.com/a?x=1");
  handler("open-in-browser", "https://example.com/a?x=1");  // within the repeat guard
  handler("open-in-browser", "javascript:alert(1)");
  handler("copy-link-address", "https://example.com/b");
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a?x=1"});
  EXPECT_EQ(shell.clipboard, std::vector<std::string>{"https://example.com/b"});
  auto menu = zel::window::make_context_menu_handler(log);
  (void)menu({"https://example.com/a", {ContextEntry::OpenLink, ContextEntry::OpenInNewWindow}});
  // The copy and the two refused opens leave no line. Added ids come before the kept engine entry.
  EXPECT_EQ(zel::test::read_text(dir / "log"),
            "ZEL_SMOKE EXTERNAL_OPEN url=https://example.com/a\n"
            "ZEL_SMOKE CONTEXT_MENU entries=open-in-browser,copy-link-address,open-link\n");
}

}  // namespace
