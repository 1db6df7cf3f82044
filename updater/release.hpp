// The release description served at the update endpoint: its shape, the offer decision and the package
// chosen for this build. Pure code; the network side lives in updater.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/profile.hpp"
#include "updater/semver.hpp"

namespace zel::updater {

inline constexpr std::string_view kFetchFailed = "Could not fetch a valid release JSON from the remote";

// Package kind of the Linux build: a gzip tar of the application folder.
inline constexpr std::string_view kLinuxPackageKind = "tar";

struct Timestamp {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;
  int offset_minutes = 0;
};

// RFC 3339 date-time ("2024-05-01T12:00:00.5+02:00"); the error is the cause only.
Result<Timestamp> parse_rfc3339(std::string_view text);

// Keys looked up in `platforms`, most specific first: "<os>-<arch>-<kind>", then "<os>-<arch>".
// `profile` is the build's platform profile.
std::vector<std::string> target_keys(config::Profile profile, std::string_view arch);

struct Package {
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

struct Release {
  std::string version;  // as announced, leading "v" removed
  SemVer semver;
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  nlohmann::json raw;
};

// Shape check of a fetched document; any failure means the endpoint gave no valid release description.
Result<Release> parse_release(const nlohmann::json& doc);

// The package for the first of `keys` found under `platforms`, or the top-level url and signature.
Result<Package> select_package(const nlohmann::json& doc, const std::vector<std::string>& keys);

struct Offer {
  Release release;
  Package package;
};

// nullopt when the release is not newer than `current_version`: downgrades are never offered, and neither
// is the running version itself (that would reinstall it on every check).
Result<std::optional<Offer>> evaluate_release(Release release, const SemVer& current,
                                              const std::vector<std::string>& keys);

}  // namespace zel::updater
