/*
 * Sends page calls through `dispatch_page_call` and compares the outcomes as text such as
 * `value:null` or `error:...`. A call carries its window, the address the engine shows, the
 * address the frame reports and a command; the grant table must admit that combination before a
 * command group is looked up and run. The `Bridge` fixture supplies the shell and the groups and
 * records side effects, so tests can also check that a refused call did nothing. One test takes
 * the longer path from relay text through a page bridge to the reply text, and the last two cover
 * JSON nesting and the startup order of the groups.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/json_depth.hpp"
#include "commands/args.hpp"
#include "commands/bridge.hpp"
#include "commands/support.hpp"
#include "platform/process.hpp"
#include "zel/build_settings.hpp"

namespace {

using nlohmann::json;
using zel::commands::PageCall;

// The hosts come from the build settings, so the expectations follow whichever hosts a build
// names.
const std::string kProd = std::string("https://") + zel::build::kProductionHost;
const std::string kStaging = std::string("https://") + zel::build::kStagingHost;

// GoogleTest builds a new fixture object for each test, so whatever `w` has recorded, such as
// badges or opened addresses, never carries over from one test to the next.
class Bridge : public ::testing::Test {
 protected:
  // A call from the top frame of `url`, shown in `window`, as the engine reports it.
  static PageCall page_call(const std::string& url, const std::string& command, json args = json::object(),
                            const std::string& window = "main") {
    // The engine's address and the frame's address start out equal, and the call counts as coming
    // from the top frame. Tests that need a disagreement overwrite the single field afterwards.
    return PageCall{window, url, url, true, command, std::move(args)};
  }
  // The empty last argument is the channel opener, so a command that wants a channel cannot get
  // one through this helper; the channel test calls `dispatch_page_call` itself.
  std::string dispatch(const PageCall& call, const std::vector<zel::config::GrantRow>& table) {
    return zel::test::shown_answer(
        zel::commands::dispatch_page_call(w.shell.app(), w.groups, table, call, {}));
  }
  std::string dispatch(const PageCall& call) { return dispatch(call, zel::config::grant_table()); }

  zel::test::CommandsWorld w;
};

TEST_F(Bridge, ServicePagesInMainReachTheGrantedCommands) {
  // Both hosts are tried with several paths, one of them with a query and a fragment, to show that
  // these parts of the address play no role in the grant.
  for (const std::string& origin : {kProd, kStaging}) {
    for (const char* path : {"/inbox", "/", "/settings/notifications?x=1#y"}) {
      std::string url = origin + path;
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|permission_status")),
                R"(value:{"notifications":"unknown"})")
          << url;
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|request_notification_permission")),
                R"(value:{"notifications":"unknown"})");
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|focus_window")), "value:null");
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|set_badge", {{"count", 3}})), "value:null");
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|autostart_status")), "value:false");
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|open_notification_settings")), "value:null");
      EXPECT_EQ(dispatch(page_call(url, "plugin:zel-app|notify_desktop",
                                   {{"title", "t"}, {"body", "b"}, {"href", "/"}})),
                "value:null");
    }
  }
  // Two origins times three paths, with one `notify_desktop` call for each address, make six.
  EXPECT_EQ(w.shown.size(), 6u);
}

TEST_F(Bridge, RefusesEveryCallerThatIsNotTheServicePageInMain) {
  const std::string command = "plugin:zel-app|set_badge";
  const std::string refused = "error:Command " + command + " not allowed by ACL";
  // Each entry departs from an admitted call in one respect. The window label must match exactly,
  // so `main-2` fails; plain `http` and the port 8443 each make another origin; a `blob:` address
  // contains the service's origin but is not itself a service page.
  std::vector<PageCall> callers = {
      page_call(kProd + "/inbox", command, {{"count", 1}}, "other"),
      page_call(kProd + "/inbox", command, {{"count", 1}}, "main-2"),
      page_call("zel://localhost/index.html", command, {{"count", 1}}),
      page_call("about:blank", command, {{"count", 1}}),
      page_call("https://example.com/", command, {{"count", 1}}),
      page_call("http://" + std::string(zel::build::kProductionHost) + "/inbox", command, {{"count", 1}}),
      page_call(kProd + ":8443/inbox", command, {{"count", 1}}),
      page_call("blob:" + kProd + "/0f0f", command, {{"count", 1}}),
  };
  // An iframe, whatever its address.
  PageCall iframe = page_call(kProd + "/inbox", command, {{"count", 1}});
  iframe.top_frame = false;
  callers.push_back(iframe);
  // A frame whose own address is not the page the engine shows (a claim that does not hold, or a
  // page on its way out while another loads).
  PageCall stale = page_call(kProd + "/inbox", command, {{"count", 1}});
  stale.frame_url = "https://example.com/";
  callers.push_back(stale);
  PageCall liar = page_call("https://example.com/", command, {{"count", 1}});
  // The reverse of `stale`: here the frame names the service while the engine shows another page.
  // Checking just one of the two addresses would let one of these callers through.
  liar.frame_url = kProd + "/inbox";
  callers.push_back(liar);
  PageCall blank = page_call(kProd + "/inbox", command, {{"count", 1}});
  // A blank frame gains nothing from the service address the engine shows; its own address is
  // judged as it stands.
  blank.frame_url = "about:blank";
  callers.push_back(blank);

  for (const PageCall& c : callers) {
    EXPECT_EQ(dispatch(c), refused) << c.engine_url << " / " << c.frame_url << " in " << c.window;
  }
  // The right error text alone would not prove that the command was held back, so the recorded
  // side effect is checked too.
  EXPECT_TRUE(w.shell.badges.empty());
}

TEST_F(Bridge, SameDocumentAddressChangesStillCount) {
  // After history.pushState the frame may report its new path before the engine does.
  PageCall call = page_call(kProd + "/inbox", "plugin:zel-app|set_badge", {{"count", 1}});
  // The two addresses now differ in path but share their origin, and that is enough. Compare the
  // `stale` caller above, whose frame has another origin and is refused.
  call.frame_url = kProd + "/inbox/thread/9";
  EXPECT_EQ(dispatch(call), "value:null");
}

TEST_F(Bridge, TableRefusesWhatThisBuildDoesNotGrant) {
  // Besides commands that are not granted, the list holds malformed names: without the `plugin:`
  // prefix, with a second `|`, and empty. `plugin:nowhere|x` names a group that does not exist yet
  // gets the same answer, because the table is consulted before the groups are. The refusal
  // repeats the name exactly as it came in.
  for (const char* command :
       {"plugin:zel-push|push_show", "plugin:zel-push|push_token", "plugin:zel-push|register_listener",
        "plugin:zel-app|update_start", "plugin:zel-app|update_status", "plugin:zel-app|update_install",
        "plugin:zel-app|open_install_settings", "plugin:zel-app|play_update_info", "plugin:updater|download",
        "plugin:updater|install", "plugin:process|exit", "plugin:window-state|save_window_state",
        "plugin:autostart|enable", "plugin:window|show", "plugin:nowhere|x", "set_badge", "zel-app|set_badge",
        "plugin:zel-app|set_badge|x", ""}) {
    EXPECT_EQ(dispatch(page_call(kProd + "/inbox", command)),
              "error:Command " + std::string(command) + " not allowed by ACL");
  }
}

TEST_F(Bridge, AdmittedCallsWithoutGroupOrCommandGetTheNotFoundTexts) {
  // The updater's group is registered elsewhere; without it the admitted call finds no group.
  EXPECT_EQ(dispatch(page_call(kProd + "/inbox", "plugin:updater|check")), "error:plugin updater not found");
  // A separate table gets two extra rows that borrow the grants of its first row. The caller check
  // then passes for these names, which is the only way to reach the lookup behind the table.
  auto table = zel::config::make_grant_table(zel::build::kProductionHost, zel::build::kStagingHost);
  table.push_back({"plugin:zel-app|bogus", table.front().grants});
  table.push_back({"plugin:zel-push|register_listener", table.front().grants});
  // This text means that a group was found but did not know the command. A missing group gives the
  // `plugin ... not found` text instead, as in the first check.
  EXPECT_EQ(dispatch(page_call(kProd + "/inbox", "plugin:zel-app|bogus"), table),
            "error:Command plugin:zel-app|bogus not found");
  EXPECT_EQ(dispatch(page_call(kProd + "/inbox", "plugin:zel-push|register_listener"), table),
            "error:Command plugin:zel-push|register_listener not found");
}

TEST_F(Bridge, ArgumentsMustBeAnObject) {
  // `nullptr` becomes a JSON null, which passes as a call without arguments. The array `[1]` below
  // is refused, although the command runs without needing arguments.
  EXPECT_EQ(dispatch(page_call(kProd + "/inbox", "plugin:zel-app|focus_window", nullptr)), "value:null");
  EXPECT_EQ(dispatch(page_call(kProd + "/inbox", "plugin:zel-app|focus_window", json::array({1}))),
            "error:invalid arguments of command plugin:zel-app|focus_window: expected an object");
}

TEST_F(Bridge, OpenerOpensHttpsAndRefusesTheRestByScope) {
  struct Case {
    const char* address;
    const char* opened;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"https://example.com/help", "https://example.com/help"},
      {"https://Example.com", "https://example.com/"},
      {"http://example.com/", nullptr},
      {"mailto:a@example.com", nullptr},
      {"tel:+821000000000", nullptr},
      {"file:///etc/hosts", nullptr},
      {"/inbox", nullptr},
  };
  for (const Case& c : cases) {
    // All cases share one `w`, so the address opened by an earlier case has to go before the next
    // one is judged.
    w.opened.clear();
    std::string answer =
        dispatch(page_call(kStaging + "/inbox", "plugin:opener|open_url", {{"url", c.address}}));
    if (c.opened != nullptr) {
      EXPECT_EQ(answer, "value:null") << c.address;
      EXPECT_EQ(w.opened, std::vector<std::string>{c.opened});
    } else {
      EXPECT_EQ(answer, "error:Not allowed to open url " + std::string(c.address));
      EXPECT_TRUE(w.opened.empty()) << c.address;
    }
  }
  // From here on opening fails with this text, which must reach the page unchanged.
  w.opener_error = "xdg-open was not found on PATH";
  EXPECT_EQ(
      dispatch(page_call(kProd + "/inbox", "plugin:opener|open_url", {{"url", "https://example.com/"}})),
      "error:xdg-open was not found on PATH");
  // A wrong type is reported by the argument decoder, which names the bare command `open_url`; the
  // table's refusals quote the full `plugin:...` name.
  EXPECT_TRUE(dispatch(page_call(kProd + "/inbox", "plugin:opener|open_url", {{"url", 5}}))
                  .starts_with("error:invalid argument `url` of command open_url"));
  // Called past the table, without a scope, the opener opens nothing.
  w.opener_error.reset();
  // The failure set above has been cleared, so this refusal can only come from the scope check.
  EXPECT_EQ(zel::test::shown_answer(w.call("opener", "open_url", {{"url", "https://example.com/"}})),
            "error:Not allowed to open url https://example.com/");
  EXPECT_TRUE(w.opened.empty());
}

TEST_F(Bridge, ChannelsOfTheCallerReachTheCommand) {
  std::vector<std::pair<std::uint64_t, json>> sent;
  // Tags each message with the id of its channel, so the test can see which channel a message went
  // through. `sent` is captured by reference and has to outlive every channel opened here.
  zel::ChannelOpener opener = [&](std::uint64_t id) {
    return zel::Channel{id, [&sent, id](json m) { sent.emplace_back(id, std::move(m)); }};
  };
  // A group made for this test. It is called `updater` because the table grants
  // `download_and_install` under that plugin name, and admission is decided before any group is
  // asked.
  zel::CommandGroup streaming{
      "updater",
      [](std::string_view command, const zel::CommandCall& call) -> std::optional<zel::CommandAnswer> {
        // An empty optional tells the dispatcher that this group does not know the command; an
        // error answer would mean that it knows the command and failed.
        if (command != "download_and_install") return std::nullopt;
        auto channel = zel::commands::channel_arg(call, "onEvent", command);
        if (!channel) return zel::CommandAnswer(zel::Error{channel.error()});
        channel.value().send({{"event", "Started"}});
        channel.value().send({{"event", "Finished"}});
        return zel::CommandAnswer(json(nullptr));
      }};
  std::vector<zel::CommandGroup> groups{streaming};
  PageCall call =
      page_call(kProd + "/inbox", "plugin:updater|download_and_install", {{"onEvent", "__ZEL_CHANNEL__:7"}});
  auto answer =
      zel::commands::dispatch_page_call(w.shell.app(), groups, zel::config::grant_table(), call, opener);
  EXPECT_EQ(zel::test::shown_answer(answer), "value:null");
  ASSERT_EQ(sent.size(), 2u);
  // The id 7 is the number after the prefix in `onEvent`, so the page's own choice of channel
  // decides where the messages go.
  EXPECT_EQ(sent[0], (std::pair<std::uint64_t, json>{7, {{"event", "Started"}}}));
  EXPECT_EQ(sent[1].second, (json{{"event", "Finished"}}));

  // A caller without an opener: the command is told so, and nothing is sent.
  sent.clear();
  answer = zel::commands::dispatch_page_call(w.shell.app(), groups, zel::config::grant_table(), call, {});
  EXPECT_EQ(zel::test::shown_answer(answer),
            "error:invalid argument `onEvent` of command download_and_install: this caller cannot receive "
            "channel messages");
  EXPECT_TRUE(sent.empty());
}

TEST_F(Bridge, ACommandThatThrowsStillAnswersWithText) {
  std::vector<zel::CommandGroup> groups{
      {"zel-app", [](std::string_view, const zel::CommandCall&) -> std::optional<zel::CommandAnswer> {
         // `json::parse` throws on this text. The dispatcher has to catch the exception and turn
         // it into an error answer, or it would escape from the call and end this test. Only the
         // start of the message is pinned below.
         return json::parse("{broken");
       }}};
  auto answer = zel::commands::dispatch_page_call(w.shell.app(), groups, zel::config::grant_table(),
                                                  page_call(kProd + "/", "plugin:zel-app|focus_window"), {});
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("command failed: ")) << answer.error();
}

TEST_F(Bridge, RestartAnswersThenEndsTheLoopAndMarksTheRestart) {
  EXPECT_EQ(dispatch(page_call(kProd + "/inbox", "plugin:process|restart")), "value:null");
  EXPECT_TRUE(zel::platform::restart_requested());
  EXPECT_TRUE(w.shell.app().shared->quitting.load());
  // The command sets the quitting flag at once but leaves the exit itself in the shell's queue.
  // There is no exit code before `drain()` runs that queue, and it is 0 afterwards.
  EXPECT_FALSE(w.shell.exit_code.has_value()) << "the answer must leave before the loop ends";
  w.shell.drain();
  EXPECT_EQ(w.shell.exit_code, 0);
}

TEST_F(Bridge, MessagesAreJudgedByTheAddressTheEngineShowsAtEachCall) {
  // One bridge serves all the steps below. If it kept an address or a verdict from an admitted
  // call, a later step on a foreign page would be let through and fail.
  zel::PageBridge bridge = zel::commands::make_page_bridge(w.shell.app(), w.groups);
  // Plays the shell's part for a single message and returns every reply, so that comparing with a
  // one-element vector also proves there was exactly one. The last text of this test does not get
  // past parsing: its request holds half of a surrogate pair, which a JSON parser rejects.
  const auto send = [&bridge](const std::string& engine_url, const std::string& text,
                              const std::string& window = "main") {
    std::vector<std::string> replies;
    auto request = zel::parse_relay_message(text);
    // The shell answers a text that is not a call itself.
    if (!request)
      return std::vector<std::string>{zel::reply_text(zel::relay_call_id(text), zel::Error{request.error()})};
    // Copied before the request is moved into the message below; reading the id from the
    // moved-from request afterwards would not be reliable.
    const nlohmann::json id = request.value().id;
    // The callback writes to a local vector by reference, and that vector is returned right after
    // this call. The helper therefore relies on the bridge replying before `on_message` returns.
    bridge.on_message(
        zel::PageMessage{window, engine_url, 1, std::move(request.value())},
        [&replies, id](const zel::CommandAnswer& reply) { replies.push_back(zel::reply_text(id, reply)); });
    return replies;
  };
  // Builds the relay text as four lines: the id, whether the frame is the top one, the frame's
  // address and the JSON request. The id appears both in the first line and inside the request.
  const auto call = [](int id, const std::string& frame_url, const char* top = "true") {
    return std::to_string(id) + "\n" + top + "\n" + frame_url + "\n" + R"({"id":)" + std::to_string(id) +
           R"(,"cmd":"plugin:zel-app|permission_status","args":{}})";
  };
  // The keys stand in alphabetical order because the expected text must match what nlohmann::json
  // writes from its sorted objects.
  const auto admitted = [](int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":{"notifications":"unknown"}})";
  };
  const auto refused = [](int id) {
    return R"({"error":"Command plugin:zel-app|permission_status not allowed by ACL","id":)" +
           std::to_string(id) + R"(,"ok":false})";
  };
  struct Step {
    std::string engine_url;
    std::string frame_url;
    bool admitted;
  };
  // One window navigating back and forth: each call is judged by the address of its own moment.
  const std::vector<Step> steps = {
      {kProd + "/inbox", kProd + "/inbox", true},
      {kProd + "/inbox", kProd + "/inbox", true},
      {"https://example.com/", "https://example.com/", false},
      {kProd + "/inbox", "https://example.com/", false},
      {kStaging + "/x", kStaging + "/x", true},
      {"about:blank", "about:blank", false},
      {"", "", false},
      {kProd + "/", kProd + "/settings", true},
      {"zel://localhost/index.html", "zel://localhost/index.html", false},
      {kProd + "/inbox", kProd + "/inbox", true},
      // A frame that claims the service's address while the engine shows another page: the
      // engine's address of this very call decides, never the claim nor an earlier call's address.
      {"https://example.com/", kProd + "/inbox", false},
      {"zel://localhost/index.html", kProd + "/", false},
      {"", kStaging + "/x", false},
      {"about:blank", kProd + "/inbox", false},
      {kProd + "/inbox", kProd + "/inbox", true},
  };
  // Each step gets its own id, so a reply belonging to an earlier step would not match the
  // expected text.
  int id = 0;
  for (const Step& step : steps) {
    ++id;
    EXPECT_EQ(send(step.engine_url, call(id, step.frame_url)),
              std::vector<std::string>{step.admitted ? admitted(id) : refused(id)})
        << step.engine_url << " / " << step.frame_url;
  }
  // Other windows and frames, after the main window's admitted call.
  EXPECT_EQ(send(kProd + "/inbox", call(20, kProd + "/inbox"), "other"),
            std::vector<std::string>{refused(20)});
  EXPECT_EQ(send(kProd + "/inbox", call(21, kProd + "/inbox", "false")),
            std::vector<std::string>{refused(21)});
  // A request this side cannot read is refused under the id the relay read beside it.
  EXPECT_EQ(
      send(kProd + "/inbox", "22\ntrue\n" + kProd + "/inbox\n{\"id\":22,\"cmd\":\"x\",\"t\":\"\\ud83d\"}"),
      std::vector<std::string>{R"({"error":"invalid call","id":22,"ok":false})"});
}

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  };
  // The limit is inclusive. `{"a":[{"b":[]}]}` opens an object, an array, an object and an array,
  // which makes four levels: it passes with 4 and fails with 3. The text need not be valid JSON.
  // Closers at depth zero leave the depth at zero, so `]]]][[[` still reaches 3 and exceeds 2.
  const std::vector<Case> cases = {
      {"", 0, true},
      {"3", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {R"({"a":[{"b":[]}]})", 4, true},
      {R"({"a":[{"b":[]}]})", 3, false},
      {R"([1],[2],[3])", 1, true},  // siblings do not add up
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[[", "\\", [[]]])", 3, true},  // escaped quote and backslash end where they should
      {R"(["\"[[[[", "\\", [[]]])", 2, false},
      {"]]]][[", 2, true},  // stray closers do not buy depth
      {"]]]][[[", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::json_nesting_within(c.text, c.limit), c.within) << c.text << " limit " << c.limit;
  }
}

TEST(Startup, ThePageCallsTheGroupsInOrder) {
  std::vector<std::string> names;
  for (const auto& g : zel::app::page_command_groups()) names.push_back(g.name);
  // Compared as a sequence, so adding, removing or moving a group in the startup list fails here.
  // The list includes `updater`, which the fixture's groups lack.
  EXPECT_EQ(names, (std::vector<std::string>{"opener", "zel-app", "zel-push", "updater", "process"}));
  EXPECT_EQ(zel::app::kLoginItemArgs, (std::vector<std::string>{"--hidden"}));
}

}  // namespace
