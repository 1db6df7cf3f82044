/*
 * Feeds argument lists to the command-line answer and checks the returned status together with the
 * captured standard output. An empty optional means no answer was given and the client goes on to
 * start. A last test checks the upper limit on the smoke-test delay.
 */
#include "app/command_line.hpp"
#include "app/smoke.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The strings are taken by value so argv can point at writable text that outlives the call. The
// closing null follows the argv convention and is not counted, hence args.size().
std::optional<int> answer(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zel::app::answer_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, VersionAnswersAndEverythingElseStartsTheClient) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out;
  };
  const Case cases[] = {
      {{"zelora", "--version"}, 0, "zelora 0.4.1\n"},
      {{"zelora", "something", "--unknown", "--version"}, 0, "zelora 0.4.1\n"},
      {{"zelora"}, std::nullopt, ""},
      {{"zelora", "--hidden"}, std::nullopt, ""},
      {{"zelora", "--hidden", "extra", "--other=1", "-x"}, std::nullopt, ""},
      {{"zelora", "--hidden=yes"}, std::nullopt, ""},
      {{"zelora", "--", "--version"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(answer(c.args), c.status) << c.args.back();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.args.back();
  }
}

TEST(CommandLineDeathTest, HelpExitsZero) {
  EXPECT_EXIT(answer({"zelora", "--help"}), ::testing::ExitedWithCode(0), "");
}

TEST(SmokeDelay, CappedAtTenMinutes) {
  EXPECT_EQ(zel::app::smoke_delay(0).count(), 0);
  EXPECT_EQ(zel::app::smoke_delay(30).count(), 30);
  EXPECT_EQ(zel::app::smoke_delay(600).count(), 600);
  EXPECT_EQ(zel::app::smoke_delay(86400).count(), 600);
  // Turned into a signed count before the cap, this value would become -1 and slip under it.
  EXPECT_EQ(zel::app::smoke_delay(UINT64_MAX).count(), 600);
}

}  // namespace
