/*
 * Checks how the web memory limit in MiB follows from the machine's memory and an optional
 * setting, and that the real machine reports some memory.
 */
#include "shell/web_memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

// Must be 64 bits wide: 24 * kGiB is 25769803776, more than 32 bits hold.
constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

TEST(WebMemoryLimit, AQuarterOfTheMachineWithinItsBoundsOrTheSetting) {
  struct Case {
    std::uint64_t physical;
    std::optional<std::string_view> setting;
    unsigned mib;
  };
  // 6 GiB is 6144 MiB, a quarter of which is 1536. A valid setting may go below the 1024 floor,
  // down to 128.
  const Case cases[] = {
      {24 * kGiB, std::nullopt, 4096},  // capped
      {8 * kGiB, std::nullopt, 2048},
      {6 * kGiB, std::nullopt, 1536},
      {2 * kGiB, std::nullopt, 1024},  // never below the floor
      {0, std::nullopt, 1024},         // unknown machine
      {8 * kGiB, "256", 256},
      {8 * kGiB, "128", 128},
      {8 * kGiB, "4096", 4096},
      // Not a whole number of MiB in range: as if unset.
      {8 * kGiB, "127", 2048},
      {8 * kGiB, "4097", 2048},
      {8 * kGiB, "", 2048},
      {8 * kGiB, "256 ", 2048},
      {8 * kGiB, "-256", 2048},
      {8 * kGiB, "2.5", 2048},
      {8 * kGiB, "99999999999999999999", 2048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::web_memory_limit_mib(c.physical, c.setting), c.mib)
        << c.physical << " " << (c.setting ? *c.setting : "(unset)");
  }
  // Zero stands for an unknown machine.
  EXPECT_GT(zel::physical_memory_bytes(), 0U);
}

}  // namespace
