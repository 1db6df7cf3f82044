/*
 * Runs four program names through the restart check: an executable script, a file without execute
 * permission, a path never created and an empty name. Only the first may be accepted, and each
 * refusal must also give its reason.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RestartTarget, OnlyAnExecutableThatIsStillThereCanBeStartedAgain) {
  zel::test::Scratch dir;
  zel::test::write_text(dir / "zelora", "#!/bin/sh\n");
  fs::permissions(dir / "zelora", fs::perms::owner_all);
  zel::test::write_text(dir / "plain", "data\n");
  // The file exists but has no execute bit, which keeps this case apart from the missing one.
  fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    bool startable;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {(dir / "zelora").string(), true, ""},
      {(dir / "plain").string(), false, "Permission denied"},
      {(dir / "gone").string(), false, "No such file or directory"},
      {"", false, "cannot be found"},
  };
  for (const Case& c : cases) {
    auto ready = zel::platform::check_restart_target(c.program);
    EXPECT_EQ(static_cast<bool>(ready), c.startable) << c.program;
    if (!ready) {
      // Matching a substring leaves the message free to add context around the reason.
      EXPECT_NE(ready.error().find(c.reason), std::string::npos) << ready.error();
    }
  }
}

}  // namespace
