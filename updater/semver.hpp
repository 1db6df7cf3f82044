// Semantic versions (semver.org 2.0.0): strict parsing and precedence order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // build metadata; ignored by precedence
};

// Strict form: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros in numeric parts.
std::optional<SemVer> parse_semver(std::string_view text);

// Release descriptions may write versions as "v1.2.3"; the "v" is not part of the version.
std::string_view strip_v(std::string_view text);

// Precedence order; versions differing only in build metadata compare equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace zel::updater
