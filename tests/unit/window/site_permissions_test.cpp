/*
 * Checks how answers to a page's permission requests are decided and remembered. The store part
 * writes JSON files by hand and looks at what is read from them, kept beside them and written
 * back. The handler part sends requests through a handler built over a fake shell, a store and a
 * log; a request is refused at once, answered from the store, or left open as a prompt that the
 * test can answer itself. `std::nullopt` stands for no remembered answer in the first part and for
 * a prompt still open in the second.
 */
#include "window/site_permissions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "support/settings.hpp"

namespace {

using zel::PermissionRequest;
using zel::SitePermission;
using zel::test::read_text;
using zel::test::write_text;
using zel::window::PermissionStore;

constexpr const char* kService = "https://app.zelora.app";

using zel::test::kBootPage;
using zel::test::kProduction;
const std::string kHost = zel::build::kProductionHost;

TEST(PermissionStore, HostileFilesRememberNothingAndAreSetAsideBeforeANewOne) {
  struct Case {
    std::string text;
    bool unreadable;  // not a JSON object: kept aside when a new answer is written
  };
  // The last three are valid JSON objects with a value of the wrong type or an unknown word: they
  // give no answer, but the file is not set aside.
  const Case cases[] = {
      {"", true},
      {"not json", true},
      {"[]", true},
      {"{\"https://app.zelora.app\": {\"camera\": \"allow\"}", true},
      {std::string("{\"https://app.zelora.app\": {\"camera\": \"allow\0\"}}", 44), true},
      {std::string(200, '[') + std::string(200, ']'), true},
      {"{\"https://app.zelora.app\": \"allow\"}", false},
      {"{\"https://app.zelora.app\": {\"camera\": 1}}", false},
      {"{\"https://app.zelora.app\": {\"camera\": \"yes\"}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zel::test::Scratch dir;
    write_text(dir / "permissions.json", c.text);
    PermissionStore store(dir / "permissions.json");
    EXPECT_EQ(store.remembered(kService, SitePermission::Camera), std::nullopt);
    ASSERT_TRUE(store.remember(kService, {SitePermission::Microphone}, true).ok());
    EXPECT_EQ(store.remembered(kService, SitePermission::Microphone), true);
    EXPECT_EQ(std::filesystem::exists(dir / "permissions.json.unreadable"), c.unreadable);
    if (c.unreadable) {
      EXPECT_EQ(read_text(dir / "permissions.json.unreadable"), c.text);
    }
  }
}

TEST(PermissionStore, EveryDamagedCopyIsKeptUnderItsOwnName) {
  zel::test::Scratch dir;
  const auto file = dir / "permissions.json";
  const std::string damaged[] = {"first", "second", "third"};
  for (const std::string& text : damaged) {
    write_text(file, text);
    // A new store each time, as after a restart. The answer it writes leaves a readable file,
    // which the next pass overwrites with damaged text, so three passes need three names: no
    // number, then 2, then 3.
    ASSERT_TRUE(PermissionStore(file).remember(kService, {SitePermission::Camera}, true).ok());
  }
  EXPECT_EQ(read_text(dir / "permissions.json.unreadable"), "first");
  EXPECT_EQ(read_text(dir / "permissions.json.unreadable.2"), "second");
  EXPECT_EQ(read_text(dir / "permissions.json.unreadable.3"), "third");
  EXPECT_EQ(PermissionStore(file).remembered(kService, SitePermission::Camera), true);
}

TEST(PermissionStore, PerOriginAndKindKeepingWhatItDoesNotKnow) {
  zel::test::Scratch dir;
  write_text(dir / "p.json", R"({"https://app.zelora.app": {"midi": "allow", "camera": "deny"}, "x": 7})");
  PermissionStore store(dir / "p.json");
  EXPECT_EQ(store.remembered(kService, SitePermission::Camera), false);
  EXPECT_EQ(store.remembered("https://staging.zelora.app", SitePermission::Camera), std::nullopt);
  EXPECT_EQ(store.remembered(kService, SitePermission::Notifications), std::nullopt);
  ASSERT_TRUE(
      store.remember("https://staging.zelora.app", {SitePermission::Camera, SitePermission::Location}, true)
          .ok());
  ASSERT_TRUE(store.remember(kService, {SitePermission::Camera}, true).ok());
  EXPECT_EQ(store.remembered(kService, SitePermission::Camera), true);
  EXPECT_EQ(store.remembered("https://staging.zelora.app", SitePermission::Location), true);
  EXPECT_EQ(store.remembered("https://staging.zelora.app", SitePermission::Microphone), std::nullopt);
  const std::string kept = read_text(dir / "p.json");
  // The searched text includes the space after the colon, so this also depends on how the store
  // lays out its JSON.
  EXPECT_NE(kept.find("\"midi\": \"allow\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"x\": 7"), std::string::npos) << kept;
  EXPECT_EQ(std::filesystem::status(dir / "p.json").permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  // Deleting the file forgets everything at once.
  std::filesystem::remove(dir / "p.json");
  // The same store object is asked, so an answer it still held in memory would show up here.
  EXPECT_EQ(store.remembered(kService, SitePermission::Camera), std::nullopt);
}

class PermissionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shell_.add_main_window().ok()); }
  // Returns the answer given before the handler came back, or `std::nullopt` when a prompt is
  // still waiting.
  std::optional<bool> ask(const std::string& page, std::vector<SitePermission> kinds) {
    // Shared: a prompt answered later still has somewhere to put its answer.
    auto answer = std::make_shared<std::optional<bool>>();
    handler_(PermissionRequest{std::move(kinds), page}, [answer](bool allow) { *answer = allow; });
    return *answer;
  }

  zel::test::Scratch dir_;
  zel::test::FakeShell shell_;
  zel::window::PermissionStoreRef store_ = std::make_shared<PermissionStore>(dir_ / "permissions.json");
  zel::base::DiagnosticLog log_ = zel::base::open_diagnostic_log_at((dir_ / "log").string());
  // Members are initialized in the order they are declared, so the shell, store and log have to
  // stand above the handler that takes them. It is built before `SetUp` adds the main window.
  std::function<void(const PermissionRequest&, zel::PermissionAnswer)> handler_ =
      zel::window::make_permission_handler(
          {shell_.app(), zel::window::default_navigation_policy(), store_, log_});
};

TEST_F(PermissionHandlerTest, OnlyServicePagesAreAskedAndOnlyForMediaAndLocation) {
  // Scheme and port count as well as the host, so plain http or port 8443 on the production host
  // is refused. One kind that may not be asked for refuses the whole request, even next to the
  // camera, and so does an empty list.
  const struct {
    std::string page;
    std::vector<SitePermission> kinds;
  } refused[] = {
      {kBootPage, {SitePermission::Camera}},
      {"http://" + kHost + "/call", {SitePermission::Camera}},
      {kProduction + ":8443/call", {SitePermission::Microphone}},
      {zel::test::kExternal + "/call", {SitePermission::Camera}},
      {"about:blank", {SitePermission::Location}},
      {"", {SitePermission::Camera}},
      {kProduction + "/call", {SitePermission::Notifications}},
      {kProduction + "/call", {SitePermission::Camera, SitePermission::Other}},
      {kProduction + "/call", {}},
  };
  // An open prompt would give `std::nullopt` here, so comparing with `false` proves that the page
  // gets its refusal at once.
  for (const auto& c : refused) EXPECT_EQ(ask(c.page, c.kinds), false) << c.page;
  EXPECT_TRUE(shell_.prompts.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "permissions.json"));
}

TEST_F(PermissionHandlerTest, PromptNamesTheHostAndRememberedAnswersNeedNoPrompt) {
  EXPECT_EQ(ask(kProduction + "/call?id=SECRET", {SitePermission::Camera, SitePermission::Microphone}),
            std::nullopt);
  ASSERT_EQ(shell_.prompts.size(), 1u);
  EXPECT_EQ(shell_.prompts[0].label, "main");
  EXPECT_EQ(shell_.prompts[0].prompt.title, kHost + " — ZEL");
  EXPECT_EQ(shell_.prompts[0].prompt.message, kHost + "에서 카메라, 마이크 사용 권한을 요청합니다.");
  std::optional<bool> first;
  // The answer arrives later, when the user has chosen.
  handler_(PermissionRequest{{SitePermission::Camera, SitePermission::Microphone}, kProduction + "/call"},
           [&first](bool allow) { first = allow; });
  // An equal request that is still open is not joined; the second one gets its own prompt.
  ASSERT_EQ(shell_.prompts.size(), 2u);
  shell_.prompts[1].answer(true, true);
  EXPECT_EQ(first, true);
  // The older prompt is answered last and with the opposite choice. As it is not remembered, the
  // allow stored by the other prompt stands, which the next two requests show.
  shell_.prompts[0].answer(false, false);  // not remembered

  EXPECT_EQ(ask(kProduction + "/other", {SitePermission::Camera}), true);
  EXPECT_EQ(ask(kProduction + "/other", {SitePermission::Microphone, SitePermission::Camera}), true);
  EXPECT_EQ(shell_.prompts.size(), 2u);
  // Another origin, another kind: asked again; a remembered denial of one kind denies.
  EXPECT_EQ(ask(zel::test::kStaging + "/call", {SitePermission::Camera}), std::nullopt);
  EXPECT_EQ(ask(kProduction + "/call", {SitePermission::Location}), std::nullopt);
  shell_.prompts.back().answer(false, true);
  // Camera is allowed and location denied, so the request as a whole is denied without a prompt.
  EXPECT_EQ(ask(kProduction + "/call", {SitePermission::Camera, SitePermission::Location}), false);
  EXPECT_EQ(shell_.prompts.size(), 4u);
  const std::string log = read_text(dir_ / "log");
  // The first request carried this word in its query, which must stay out of the log.
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_NE(log.find("PERMISSION microphone,camera Allow remembered url=" + kProduction + "/other"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("PERMISSION camera,location Deny remembered url=" + kProduction + "/call"),
            std::string::npos)
      << log;
}

}  // namespace
