// Reading the side a result does not hold ends the process with a message, in every build.
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::Result;

class ResultMisuse : public ::testing::Test {
 protected:
  // EXPECT_DEATH runs its statement in a child process, so the abort does not end the test
  // program. The threadsafe style starts the test binary again for that child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ResultMisuse, ReadingTheMissingSideAborts) {
  const Result<int> value = 7;
  const Result<int> error = zel::fail("broken");
  const Result<void> done;
  // The expected text is a regular expression matched against the child's error output, hence the
  // escaped parentheses.
  EXPECT_DEATH((void)value.error(), "Result misuse: error\\(\\) of a result that holds a value");
  EXPECT_DEATH((void)error.value(), "Result misuse: value\\(\\) of a result that holds an error");
  EXPECT_DEATH((void)done.error(), "Result misuse: error\\(\\) of a result that holds no error");
  // The objects above are const; this one is read as an rvalue and the next as a mutable object,
  // so those ways of calling value() are covered too.
  EXPECT_DEATH(
      {
        Result<std::string> moved = zel::fail("broken");
        (void)std::move(moved).value();
      },
      "Result misuse: value\\(\\)");
  EXPECT_DEATH(
      {
        Result<std::string> mutable_error = zel::fail("broken");
        mutable_error.value().clear();
      },
      "Result misuse: value\\(\\)");
}

TEST_F(ResultMisuse, TheHeldSideReadsAsBefore) {
  Result<std::string> value = std::string("text");
  EXPECT_EQ(value.value(), "text");
  // Comes after the plain read because it may move the text out of the result.
  EXPECT_EQ(std::move(value).value(), "text");
  const Result<void> refused = zel::fail("broken");
  EXPECT_EQ(refused.error(), "broken");
  const Result<int> error = zel::fail("no number");
  EXPECT_EQ(error.error(), "no number");
}

}  // namespace
