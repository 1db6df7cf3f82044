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
#include "support/deadline.hpp"
#include "zel/build_settings.hpp"

namespace {

using nlohmann::json;
using zel::updater::CheckRequest;
using zel::updater::InstallOutcome;
using zel::updater::InstallRequest;

// The chunk lengths 3 and 2 add up to the contentLength of 5. Tests compare the whole list, so the
// order and number of messages count too.
const std::vector<json> kEvents = {{{"event", "Started"}, {"data", {{"contentLength", 5}}}},
                                   {{"event", "Progress"}, {"data", {{"chunkLength", 3}}}},
                                   {{"event", "Progress"}, {"data", {{"chunkLength", 2}}}},
                                   {{"event", "Finished"}}};

// A decoded request in the page's words, null for what was not given.
json shown(const zel::updater::Headers& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}
// Unset optional fields become null, while proxy is a plain string that stays empty when not
// given. A decoded request can then be compared with a JSON literal in one step.
json shown(const CheckRequest& r) {
  return {{"headers", shown(r.headers)},
          {"timeout", r.timeout_ms ? json(*r.timeout_ms) : json()},
          {"proxy", r.proxy},
          {"target", r.target ? json(*r.target) : json()}};
}
json shown(const InstallRequest& r) {
  return {{"rid", r.rid},
          {"headers", shown(r.headers)},
          {"timeout", r.timeout_ms ? json(*r.timeout_ms) : json()},
          {"restartAfterInstall", r.restart_after_install}};
}

// Runs the group over two recording operations and offers two ways in: call goes through the
// bridge's dispatch and waits for the worker, call_directly stays on the test's thread. The
// operations read the result fields when they run, so a test may change those between calls.
class UpdaterGroup : public ::testing::Test {
 protected:
  // Operations that record where and with what they ran, then give `check_result` / `install_result`
  // after sending kEvents.
  UpdaterGroup() {
    ops_.check = [this](const CheckRequest& request) -> zel::Result<json> {
      ran(shown(request));
      return check_result;
    };
    ops_.download_and_install = [this](const InstallRequest& request, const zel::updater::EventSink& on_event,
                                       const std::stop_token&) -> zel::Result<InstallOutcome> {
      ran(shown(request));
      // Events go out before the throw and before the result, so a failing install has already
      // reported progress when its error arrives.
      for (const json& e : kEvents) on_event(e);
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
    const std::string url = std::string("https://") + zel::build::kProductionHost + "/inbox";
    // The page names a command together with its group, so check travels as plugin:updater|check,
    // while the group's dispatcher matches the bare name.
    zel::commands::PageCall page{"main", url, url, true, "plugin:updater|" + command, std::move(args)};
    // Shared with the worker, which may still hold it when a failing case has given up waiting.
    auto answered = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answer = answered->get_future();
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> worker_done = released->get_future();
    // The callback holds a copy of this pointer. When the last copy goes, the destructor fulfils
    // released, so worker_done becomes ready once nobody can use the callback any more.
    auto on_release = std::shared_ptr<ReleaseSignal>(new ReleaseSignal{released});
    auto immediate = zel::commands::dispatch_page_call(
        shell_.app(), groups_, zel::config::grant_table(), page, channels(),
        [this, answered, on_release](zel::CommandAnswer a) {
          // Channel messages are stored under the same lock, so the copy of sent_ is a consistent
          // picture at the moment of the answer. A second answer would make set_value throw.
          std::lock_guard<std::mutex> hold(lock_);
          answered->set_value({zel::test::shown_answer(a), sent_, shell_.app().shared->quitting.load()});
        });
    // Gives up the test's own copy. Without this the signal would live until the function returns,
    // and the wait below would run into the time limit.
    on_release.reset();
    // This wait also covers a call refused at once: its callback is dropped unused, which fulfils
    // worker_done too.
    if (!zel::test::ready_within(worker_done))
      return {"the worker kept its answer past the time limit", {}, false};
    // The answer came straight from dispatch, not through the callback, so the quitting flag is
    // simply given as false and not read from the app.
    if (immediate) return {zel::test::shown_answer(immediate), sent_, false};
    if (!zel::test::ready_within(answer)) return {"no answer within the time limit", {}, false};
    return answer.get();
  }

  // Turns the end of a lifetime into something to wait for. Share one object through shared_ptr: a
  // copy would signal a second time, and the exception set_value then throws inside a destructor
  // would end the process.
  struct ReleaseSignal {
    std::shared_ptr<std::promise<void>> released;
    ~ReleaseSignal() { released->set_value(); }
  };

  // The group's dispatcher called directly, by a caller that cannot wait for a later answer.
  std::string call_directly(const std::string& command, json args) {
    // No callback for a later answer is set here, so the dispatcher has to return the finished
    // answer itself.
    zel::CommandCall c;
    c.app = &shell_.app();
    c.args = std::move(args);
    c.open_channel = channels();
    return zel::test::shown_answer(groups_.front().dispatch(command, c));
  }

  zel::ChannelOpener channels() {
    // The 7 comes from the page's text __ZEL_CHANNEL__:7. The check sits in the sender, so it runs
    // for each message and not when a channel is merely opened.
    return [this](std::uint64_t id) {
      return zel::Channel{id, [this, id](json m) {
                            std::lock_guard<std::mutex> hold(lock_);
                            EXPECT_EQ(id, 7u);
                            sent_.push_back(std::move(m));
                          }};
    };
  }

  // Thread and arguments are appended together, so ran_on_[i] and args_[i] describe the same run.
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
  // Guards sent_, ran_on_ and args_, which the worker fills. Tests read them without it after call
  // has returned, because call first waits for the worker to let go.
  std::mutex lock_;
  // Collects messages over the whole test, not per call, so it has to be cleared before a second
  // comparison with kEvents.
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
  // Fatal, because the indexes into args_ below need both entries.
  ASSERT_EQ(ran_on_.size(), 2u);
  for (const auto& id : ran_on_) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(
      args_[0],
      (json{{"headers", {{"X-Id", "1"}}}, {"timeout", nullptr}, {"proxy", ""}, {"target", "linux-x86_64"}}));
  EXPECT_EQ(
      args_[1],
      (json{{"rid", 1}, {"headers", json::object()}, {"timeout", nullptr}, {"restartAfterInstall", false}}));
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

  sent_.clear();
  // The operation now throws after sending its events. The exception must come back as an error
  // answer behind a fixed prefix, since one that leaves a thread ends the process.
  throws = true;
  EXPECT_EQ(call("download_and_install", {{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}}).answer,
            "error:the updater failed: disk on fire");
}

// One case leaves onEvent out, the other gives a string that is no channel reference. Only the
// start of the error is compared, so this test leaves the reason after it open.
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
    EXPECT_TRUE(answer.starts_with(c.error_start)) << answer;
  }
  EXPECT_TRUE(ran_on_.empty()) << "nothing is downloaded without a way to report progress";
}

// A key left out and a key set to null must decode alike. The other cases use the ends of the
// ranges, rid 0 and 4294967295, timeout 1 and 86400000, and a header whose empty value must
// survive.
TEST_F(UpdaterGroup, ArgumentsReachTheOperationsDecoded) {
  const json channel = "__ZEL_CHANNEL__:7";
  struct Case {
    const char* command;
    json args;
    json decoded;
  } cases[] = {
      {"check",
       json::object(),
       {{"headers", json::object()}, {"timeout", nullptr}, {"proxy", ""}, {"target", nullptr}}},
      {"check",
       {{"headers", nullptr}, {"timeout", nullptr}, {"proxy", nullptr}, {"target", nullptr}},
       {{"headers", json::object()}, {"timeout", nullptr}, {"proxy", ""}, {"target", nullptr}}},
      {"check",
       {{"headers", {{"X-A", "1"}, {"X-Empty", ""}}},
        {"timeout", 86400000},
        {"proxy", "http://127.0.0.1:3128"},
        {"target", "custom"}},
       {{"headers", {{"X-A", "1"}, {"X-Empty", ""}}},
        {"timeout", 86400000},
        {"proxy", "http://127.0.0.1:3128"},
        {"target", "custom"}}},
      {"download_and_install",
       {{"rid", 0}, {"onEvent", channel}, {"restartAfterInstall", nullptr}},
       {{"rid", 0}, {"headers", json::object()}, {"timeout", nullptr}, {"restartAfterInstall", false}}},
      {"download_and_install",
       {{"rid", 4294967295u}, {"onEvent", channel}, {"timeout", 1}, {"restartAfterInstall", true}},
       {{"rid", 4294967295u}, {"headers", json::object()}, {"timeout", 1}, {"restartAfterInstall", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // Leaves just this case's entry, so args_[0] below is the one to compare.
    args_.clear();
    EXPECT_EQ(call(c.command, c.args).answer.substr(0, 6), "value:");
    ASSERT_EQ(args_.size(), 1u);
    EXPECT_EQ(args_[0], c.decoded);
  }
}

// Refused on the calling thread, in the words of every command's argument errors; nothing runs.
TEST_F(UpdaterGroup, MalformedArgumentsAreRefusedBeforeAnythingRuns) {
  const std::string check = "error:invalid argument `%s` of command check: ";
  const std::string install = "error:invalid argument `%s` of command download_and_install: ";
  // Puts the key in place of the two characters %s and appends the reason. The form is taken by
  // value, so check and install stay intact for the next case.
  auto text = [](std::string form, const char* key, const char* reason) {
    return form.replace(form.find("%s"), 2, key) + reason;
  };
  const json channel = "__ZEL_CHANNEL__:7";
  // The bad numbers include the nearest ones outside each range: timeout 0 and 86400001, one
  // millisecond more than 24 hours, and rid -1 and 4294967296. Arguments that are no object are
  // refused as a whole, and that message carries the full plugin name instead of a key.
  struct Case {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"check", json::array(), "error:invalid arguments of command plugin:updater|check: expected an object"},
      {"check",
       {{"headers", "X: y"}},
       text(check, "headers", "expected an object of strings or null, got a string")},
      {"check",
       {{"headers", {{"X", 1}}}},
       text(check, "headers", "expected an object of strings or null, got the integer 1 for `X`")},
      {"check",
       {{"headers", {{"X", "a\r\nHost: evil"}}}},
       text(check, "headers", "`X` cannot be sent as a request header")},
      {"check",
       {{"headers", {{"Bad Name", "v"}}}},
       text(check, "headers", "`Bad Name` cannot be sent as a request header")},
      {"check",
       {{"timeout", "30"}},
       text(check, "timeout", "expected an integer from 1 to 86400000 or null, got a string")},
      {"check",
       {{"timeout", 0}},
       text(check, "timeout", "expected an integer from 1 to 86400000 or null, got the integer 0")},
      {"check",
       {{"timeout", -5}},
       text(check, "timeout", "expected an integer from 1 to 86400000 or null, got the integer -5")},
      {"check",
       {{"timeout", 86400001}},
       text(check, "timeout", "expected an integer from 1 to 86400000 or null, got the integer 86400001")},
      {"check",
       {{"timeout", 1.5}},
       text(check, "timeout",
            "expected an integer from 1 to 86400000 or null, got a number with a fraction or exponent")},
      {"check",
       {{"proxy", 8080}},
       text(check, "proxy", "expected a non-empty string or null, got the integer 8080")},
      {"check",
       {{"target", ""}},
       text(check, "target", "expected a non-empty string or null, got an empty string")},
      {"download_and_install",
       {{"onEvent", channel}},
       text(install, "rid", "command download_and_install requires this key")},
      {"download_and_install",
       {{"rid", "1"}, {"onEvent", channel}},
       text(install, "rid", "expected an integer from 0 to 4294967295, got a string")},
      {"download_and_install",
       {{"rid", -1}, {"onEvent", channel}},
       text(install, "rid", "expected an integer from 0 to 4294967295, got the integer -1")},
      {"download_and_install",
       {{"rid", 4294967296}, {"onEvent", channel}},
       text(install, "rid", "expected an integer from 0 to 4294967295, got the integer 4294967296")},
      {"download_and_install",
       {{"rid", 1}, {"onEvent", channel}, {"restartAfterInstall", "yes"}},
       text(install, "restartAfterInstall", "expected true, false or null, got a string")},
      {"download_and_install",
       {{"rid", 1}, {"onEvent", channel}, {"timeout", 0}},
       text(install, "timeout", "expected an integer from 1 to 86400000 or null, got the integer 0")},
      {"download_and_install",
       {{"rid", 1}, {"onEvent", channel}, {"headers", {{"X", "\n"}}}},
       text(install, "headers", "`X` cannot be sent as a request header")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(call(c.command, c.args).answer, c.answer);
  }
  // Checked once after the loop, for all cases together: none may have reached an operation or
  // sent a message.
  EXPECT_TRUE(ran_on_.empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UpdaterGroup, RestartAfterInstallRestartsOnceTheAnswerIsOut) {
  install_result = InstallOutcome{true};
  auto installed = call("download_and_install",
                        {{"rid", 1}, {"onEvent", "__ZEL_CHANNEL__:7"}, {"restartAfterInstall", true}});
  EXPECT_EQ(installed.answer, "value:null");
  // Quitting was still false when the answer came and is true once call has returned, which places
  // the restart between the answer and the worker's release of it.
  EXPECT_FALSE(installed.quitting_at_answer);
  EXPECT_TRUE(zel::platform::restart_requested());
  EXPECT_TRUE(shell_.app().shared->quitting.load());
  EXPECT_FALSE(shell_.exit_code.has_value()) << "the loop ends only after what was posted before";
  // Runs what was posted to the fake loop; the exit is part of that, so exit_code is set only now.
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
  // The reverse of the worker case: both operations ran on the test's own thread.
  for (const auto& id : ran_on_) EXPECT_EQ(id, std::this_thread::get_id());
}

// Names match exactly, so a part of a name, another letter case or a trailing space gives nullopt,
// the sign that this group does not handle the command.
TEST_F(UpdaterGroup, UnknownCommandsAreLeftToTheBridge) {
  for (const char* name : {"download", "install", "Check", "check "}) {
    zel::CommandCall c;
    c.app = &shell_.app();
    EXPECT_FALSE(groups_.front().dispatch(name, c).has_value()) << name;
  }
}

// Compares the client's real settings with the running executable: for /opt/x/zel the name would
// be zel and, in the Linux profile, the folder /opt/x.
TEST(ClientUpdateSettings, TheApplicationFolderIsWhereTheProcessStarted) {
  const zel::updater::Settings s = zel::commands::client_update_settings();
  const std::filesystem::path exe = zel::platform::executable_path();
  EXPECT_EQ(s.executable_name, exe.filename());
  if (zel::config::kProfile == zel::config::Profile::Linux) {
    EXPECT_EQ(s.app_dir, exe.parent_path());
    EXPECT_EQ(s.folder_mark, zel::updater::kLinuxFolderMark);
  }
  // The whole list is compared, so a second endpoint would fail here as well.
  EXPECT_EQ(s.endpoints, std::vector<std::string>{std::string("https://") + zel::build::kUpdateHost +
                                                  "/app/manifest.json"});
  EXPECT_EQ(s.pubkey_b64, zel::build::kUpdaterPubkey);
  EXPECT_TRUE(s.ca_file.empty()) << "nothing but the system's trust anchors";
}

}  // namespace
