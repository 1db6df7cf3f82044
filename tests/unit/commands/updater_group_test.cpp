// The "updater" group over stand-in operations: calls run off the main thread and answer later,
// progress reaches the page's channel before the answer, and a requested restart follows it.
#include "commands/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/support.hpp"
#include "platform/process.hpp"
#include "zel/build_settings.hpp"

namespace {

using nlohmann::json;
using zel::updater::InstallOutcome;

// The chunk lengths 3 and 2 add up to the announced content length of 5. Tests compare the whole
// list, so order and number of the messages count as well.
const std::vector<json> kEvents = {{{"event", "Started"}, {"data", {{"contentLength", 5}}}},
                                   {{"event", "Progress"}, {"data", {{"chunkLength", 3}}}},
                                   {{"event", "Progress"}, {"data", {{"chunkLength", 2}}}},
                                   {{"event", "Finished"}}};

class UpdaterGroup : public ::testing::Test {
 protected:
  // Operations that record where and with what they ran, then give `check_result` / `install_result`
  // after sending kEvents.
  UpdaterGroup() {
    // The operations reach the fixture through this and read its fields when they run, so a test
    // can set a result after the group has been built.
    ops_.check = [this](const json& args) -> zel::Result<json> {
      ran(args);
      return check_result;
    };
    ops_.download_and_install = [this](const json& args, const zel::updater::EventSink& on_event,
                                       const std::stop_token&) -> zel::Result<InstallOutcome> {
      // ran gives up lock_ before the first event goes out. The channel takes the same lock, which
      // is not recursive, so holding it across on_event would deadlock.
      ran(args);
      for (const json& e : kEvents) on_event(e);
      // The throw comes after the events, so it stands for a download that breaks half way rather
      // than one that never starts.
      if (throws) throw std::runtime_error("disk on fire");
      return install_result;
    };
    groups_.push_back(zel::commands::updater_group(ops_));
  }

  struct Outcome {
    std::string answer;
    std::vector<json> sent_before_answer;  // channel messages the page had when the answer came
    bool quitting_at_answer = false;
  };

  // A page call through the bridge's dispatch with a later answer; waits for that answer and for the
  // worker to let go of it, which it does last.
  Outcome call(const std::string& command, json args) {
    // The call is judged by the real grant table, so the page has to be on a host that table
    // admits.
    const std::string url = std::string("https://") + zel::build::kProductionHost + "/inbox";
    zel::commands::PageCall page{"main", url, url, true, "plugin:updater|" + command, std::move(args)};
    // The callback refers to this promise on the stack, so the function must not return while a
    // worker could still use it. Waiting for worker_done below ensures that.
    std::promise<Outcome> answered;
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> worker_done = released->get_future();
    // The callback holds a copy of this pointer. When the last copy goes, the destructor of
    // ReleaseSignal fulfils the promise that worker_done waits for.
    auto on_release = std::shared_ptr<ReleaseSignal>(new ReleaseSignal{released});
    auto immediate = zel::commands::dispatch_page_call(
        shell_.app(), groups_, zel::config::grant_table(), page, channels(),
        [this, &answered, on_release](zel::CommandAnswer a) {
          // The lock makes the copy of sent_ a consistent picture of what had reached the page
          // when the answer came; a message sent later would be missing from it.
          std::lock_guard<std::mutex> hold(lock_);
          answered.set_value({zel::test::shown_answer(a), sent_, shell_.app().shared->quitting.load()});
        });
    // Our own copy has to go first, or the wait on the next line would never end.
    on_release.reset();
    worker_done.wait();
    // An immediate answer means the callback was not used, so answered has no value and waiting
    // for it would block for good.
    if (immediate) return {zel::test::shown_answer(immediate), sent_, false};
    return answered.get_future().get();
  }

  // A promise can be fulfilled just once, so there must be one ReleaseSignal for each promise,
  // shared by pointer and not copied.
  struct ReleaseSignal {
    std::shared_ptr<std::promise<void>> released;
    ~ReleaseSignal() { released->set_value(); }
  };

  // The group's dispatcher called directly, by a caller that cannot wait for a later answer.
  std::string call_directly(const std::string& command, json args) {
    zel::CommandCall c;
    c.app = &shell_.app();
    c.args = std::move(args);
    // The channel opener is supplied here too, so progress is recorded in sent_ just as for a call
    // through the bridge.
    c.open_channel = channels();
    return zel::test::shown_answer(groups_.front().dispatch(command, c));
  }

  zel::ChannelOpener channels() {
    return [this](std::uint64_t id) {
      return zel::Channel{id, [this, id](json m) {
                            std::lock_guard<std::mutex> hold(lock_);
                            // The tests pass "__ZEL_CHANNEL__:7" as onEvent, so 7 shows that the
                            // number was read from that text.
                            EXPECT_EQ(id, 7u);
                            sent_.push_back(std::move(m));
                          }};
    };
  }

  // Runs on whichever thread the operation was given, so the lock guards both lists. One entry is
  // added to each per call, which keeps them in step: args_[1] belongs to ran_on_[1].
  void ran(const json& args) {
    std::lock_guard<std::mutex> hold(lock_);
    ran_on_.push_back(std::this_thread::get_id());
    args_.push_back(args);
  }

  zel::Result<json> check_result = json(nullptr);
  zel::Result<InstallOutcome> install_result = InstallOutcome{};
  bool throws = false;

  zel::test::FakeShell shell_;
  zel::commands::UpdaterOperations ops_;
  std::vector<zel::CommandGroup> groups_;
  std::mutex lock_;
  std::vector<json> sent_;
  std::vector<std::thread::id> ran_on_;
  std::vector<json> args_;
};

TEST_F(UpdaterGroup, CallsRunOffTheMainThreadAndAnswerLater) {
  check_result = json{{"rid", 1}, {"version", "0.4.2"}};
  const json args = {{"headers", {{"X-Id", "1"}}}, {"target", "linux-x86_64"}};
  EXPECT_EQ(call("check", args).answer, R"(value:{"rid":1,"version":"0.4.2"})");
  auto install = call("download_and_install", {{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}});
  EXPECT_EQ(install.answer, "value:null");
  EXPECT_EQ(install.sent_before_answer, kEvents);
  ASSERT_EQ(ran_on_.size(), 2u);
  // The test body runs on the thread that made the call, so a different id proves that the work
  // was moved off it.
  for (const auto& id : ran_on_) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(args_[0], args);
  EXPECT_EQ(args_[1], (json{{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}}));
  // The default outcome asks for no restart, so a finished install by itself leaves the client
  // running.
  EXPECT_FALSE(shell_.app().shared->quitting.load());
}

TEST_F(UpdaterGroup, FailuresReachThePageAsText) {
  check_result = zel::fail("Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(call("check", json::object()).answer,
            "error:Could not fetch a valid release JSON from the remote");

  install_result = zel::fail("The signature verification failed");
  auto refused = call("download_and_install", {{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}});
  EXPECT_EQ(refused.answer, "error:The signature verification failed");
  EXPECT_EQ(refused.sent_before_answer, kEvents) << "progress already sent stays sent";

  // Messages gather over the calls of one test, so those of the refused install are cleared before
  // the next one.
  sent_.clear();
  throws = true;
  // An exception on the worker becomes an ordinary error answer with the exception's text, so the
  // page is not left waiting.
  EXPECT_EQ(call("download_and_install", {{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}}).answer,
            "error:the updater failed: disk on fire");
}

TEST_F(UpdaterGroup, DownloadNeedsTheProgressChannel) {
  struct Case {
    json args;
    std::string error_start;
  } cases[] = {
      {{{"rid", 1}}, "error:invalid argument `onEvent` of command download_and_install: "},
      {{{"rid", 1}, {"onEvent", "progress"}},
       "error:invalid argument `onEvent` of command download_and_install: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::string answer = call("download_and_install", c.args).answer;
    // Just the start is compared, up to the argument and command names; the reason that follows
    // differs between a missing key and a malformed one.
    EXPECT_TRUE(answer.starts_with(c.error_start)) << answer;
  }
  EXPECT_TRUE(ran_on_.empty()) << "nothing is downloaded without a way to report progress";
}

TEST_F(UpdaterGroup, RestartAfterInstallRestartsOnceTheAnswerIsOut) {
  // The true asks for a restart. The steps are then checked in order: the answer, the quitting
  // flag, and last the end of the loop.
  install_result = InstallOutcome{true};
  auto installed = call("download_and_install", {{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}});
  EXPECT_EQ(installed.answer, "value:null");
  // This value was taken inside the answer callback, so it shows that quitting had not begun when
  // the page got its answer.
  EXPECT_FALSE(installed.quitting_at_answer);
  EXPECT_TRUE(zel::platform::restart_requested());
  EXPECT_TRUE(shell_.app().shared->quitting.load());
  EXPECT_FALSE(shell_.exit_code.has_value()) << "the loop ends only after what was posted before";
  // Draining runs what was posted to the shell, and the exit comes out of that with code 0.
  shell_.drain();
  EXPECT_EQ(shell_.exit_code, 0);
}

TEST_F(UpdaterGroup, ACallerThatCannotWaitGetsTheAnswerOnItsOwnThread) {
  check_result = json{{"rid", 3}};
  EXPECT_EQ(call_directly("check", json::object()), R"(value:{"rid":3})");
  EXPECT_EQ(call_directly("download_and_install", {{"rid", 3}, {"onEvent", "__ZEL_CHANNEL__:7"}}),
            "value:null");
  EXPECT_EQ(sent_, kEvents);
  ASSERT_EQ(ran_on_.size(), 2u);
  // The opposite of the check for bridged calls: without a way to answer later, the operation runs
  // to its end on the calling thread and its result is returned directly.
  for (const auto& id : ran_on_) EXPECT_EQ(id, std::this_thread::get_id());
}

// No value is different from an error: it says that the group does not hold the name. Names match
// exactly, so another letter case or a trailing space is unknown, as are the two halves of
// download_and_install.
TEST_F(UpdaterGroup, UnknownCommandsAreLeftToTheBridge) {
  for (const char* name : {"download", "install", "Check", "check "}) {
    zel::CommandCall c;
    c.app = &shell_.app();
    EXPECT_FALSE(groups_.front().dispatch(name, c).has_value()) << name;
  }
}

TEST(ClientUpdateSettings, TheApplicationFolderIsWhereTheProcessStarted) {
  const zel::updater::Settings s = zel::commands::client_update_settings();
  const std::filesystem::path exe = zel::platform::executable_path();
  EXPECT_EQ(s.executable_name, exe.filename());
  // The folder and its mark are compared for the Linux profile alone; the checks outside this
  // block hold for each profile.
  if (zel::config::kProfile == zel::config::Profile::Linux) {
    EXPECT_EQ(s.app_dir, exe.parent_path());
    EXPECT_EQ(s.folder_mark, zel::updater::kLinuxFolderMark);
  }
  EXPECT_EQ(s.endpoints, std::vector<std::string>{std::string("https://") + zel::build::kUpdateHost +
                                                  "/app/manifest.json"});
  EXPECT_EQ(s.pubkey_b64, zel::build::kUpdaterPubkey);
  EXPECT_TRUE(s.ca_file.empty()) << "nothing but the system's trust anchors";
}

}  // namespace
