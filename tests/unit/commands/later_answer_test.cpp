// Commands that answer after they have returned: the bridge hands them a later answer, and the page
// gets exactly one answer whatever the command does with it.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/support.hpp"
#include "zel/build_settings.hpp"

namespace {

using nlohmann::json;

// Every answer `later` was given, in order.
struct Answers {
  // The later answer can come from another thread, so each push takes this lock. The tests read
  // `got` without it, but only once dispatch has returned and the answering thread has been
  // joined.
  std::mutex lock;
  std::vector<std::string> got;
  // The function returned holds a bare pointer to this object, so the Answers must outlive each
  // copy that may still be called.
  zel::LaterAnswer later() {
    return [this](zel::CommandAnswer a) {
      std::lock_guard<std::mutex> hold(lock);
      got.push_back(zel::test::shown_answer(a));
    };
  }
};

// Builds a call from the window "main" with the production inbox as both addresses and an empty
// argument object, so the cases differ only by command.
zel::commands::PageCall call_of(const std::string& command) {
  const std::string url = std::string("https://") + zel::build::kProductionHost + "/inbox";
  return {"main", url, url, true, command, json::object()};
}

TEST(LaterAnswer, ThePageGetsExactlyOneAnswerWhateverTheCommandDoes) {
  using Body = std::function<zel::CommandAnswer(const zel::CommandCall&)>;
  struct Case {
    const char* what;
    Body body;
    // The one text expected in Answers::got: "value:" with the JSON, or "error:" with the message.
    std::string answer;
  } cases[] = {
      {"given from another thread, twice",
       [](const zel::CommandCall& c) {
         // The thread copies `later` and is joined before the command returns, so both calls come
         // before "returned". Only "first" may reach the page.
         zel::LaterAnswer later = c.answer_later();
         std::thread([later] {
           later(json("first"));
           later(json("second"));
         }).join();
         return zel::CommandAnswer(json("returned"));
       },
       R"(value:"first")"},
      {"taken and dropped without an answer",
       [](const zel::CommandCall& c) {
         (void)c.answer_later();
         // Once a later answer was taken, the returned value no longer counts: the page gets the
         // error, not "returned".
         return zel::CommandAnswer(json("returned"));
       },
       "error:the command ended without answering"},
      {"taken, then the command throws",
       [](const zel::CommandCall& c) -> zel::CommandAnswer {
         // The handle is still unanswered when unwinding destroys it, yet the page must see the
         // exception's text and not the message for a dropped answer.
         zel::LaterAnswer later = c.answer_later();
         throw std::runtime_error("boom");
       },
       "error:command failed: boom"},
      {"taken twice, answered through both",
       [](const zel::CommandCall& c) {
         // Both handles lead to the same single answer, so the one called first wins, not the one
         // taken first.
         zel::LaterAnswer first = c.answer_later();
         zel::LaterAnswer second = c.answer_later();
         second(json("second"));
         first(json("first"));
         return zel::CommandAnswer(json("returned"));
       },
       R"(value:"second")"},
      {"thrown after answering",
       [](const zel::CommandCall& c) -> zel::CommandAnswer {
         // The page already has 1 when the exception comes, so the failure must not become a
         // second answer.
         c.answer_later()(json(1));
         throw std::runtime_error("boom");
       },
       "value:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zel::test::FakeShell shell;
    std::vector<zel::CommandGroup> groups{{"updater", [&c](std::string_view, const zel::CommandCall& call) {
                                             return std::optional<zel::CommandAnswer>(c.body(call));
                                           }}};
    Answers answers;
    auto immediate = zel::commands::dispatch_page_call(shell.app(), groups, zel::config::grant_table(),
                                                       call_of("plugin:updater|check"), {}, answers.later());
    // An empty result tells the caller that the answer goes through the later function instead.
    EXPECT_FALSE(immediate.has_value()) << zel::test::shown_answer(immediate);
    // Comparing the whole list checks the count as well as the text: a second answer would make it
    // longer.
    EXPECT_EQ(answers.got, std::vector<std::string>{c.answer});
  }
}

TEST(LaterAnswer, CommandsThatAnswerAtOnceAndRefusalsDoNotUseIt) {
  zel::test::FakeShell shell;
  bool offered = false;
  std::vector<zel::CommandGroup> groups{
      {"updater", [&offered](std::string_view, const zel::CommandCall& call) {
         // Records whether the handler was given a callable later answer, without taking it.
         offered = static_cast<bool>(call.answer_later);
         return std::optional<zel::CommandAnswer>(json("now"));
       }}};
  struct Case {
    const char* command;
    bool with_later;
    std::string answer;
    bool offered;
  } cases[] = {
      {"plugin:updater|check", true, R"(value:"now")", true},
      {"plugin:updater|check", false, R"(value:"now")", false},
      {"plugin:updater|install", true, "error:Command plugin:updater|install not allowed by ACL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.with_later ? " with a later answer" : " without"));
    // A refused command doesn't reach the handler, so a true left by the case before would
    // otherwise pass for this one's.
    offered = false;
    Answers answers;
    auto immediate =
        zel::commands::dispatch_page_call(shell.app(), groups, zel::config::grant_table(), call_of(c.command),
                                          {}, c.with_later ? answers.later() : zel::LaterAnswer());
    EXPECT_EQ(zel::test::shown_answer(immediate), c.answer);
    EXPECT_EQ(offered, c.offered);
    EXPECT_TRUE(answers.got.empty());
  }
}

}  // namespace
