// The updater's two page operations: check for a release, then download, verify and install it. The
// page's arguments come decoded (by the "updater" command group) as a CheckRequest or an
// InstallRequest.
// Without a timeout a check may take 30 s in all and a download 30 minutes; either is given up after
// 60 s without data. A package larger than Settings::max_package_bytes (by its Content-Length or by what
// arrives) is refused before its signature is checked, so an endless body cannot fill the disk.
// Restarting is the caller's job; download_and_install says whether it was asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/profile.hpp"
#include "updater/release.hpp"

namespace zel::updater {

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey_b64;  // Base64 of the minisign public-key file
  bool require_signed_version = true;
  std::string current_version;
  std::vector<std::string> target_keys;              // most specific first
  config::Profile profile = config::Profile::Linux;  // how the application folder is found in a package
  std::filesystem::path app_dir;                     // the folder an update replaces
  std::string executable_name;                       // must be present in a package's application folder
  // A file that both the installed folder and a package's application folder must hold. It marks a
  // folder as this application's own, so that a program run from a shared folder (/usr/bin, a build
  // tree) never has that folder replaced. Empty: no mark is required.
  std::string folder_mark;
  // A copy installed by the distribution's package manager is updated by it, never by itself: check
  // then finds nothing, without asking the update host.
  bool distribution_package = false;
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  long download_timeout_ms = 30L * 60 * 1000;  // when the page gives none
  // Extra trust anchors, for tests against a local server. Only code sets this; default_settings() leaves
  // it empty, so nothing at run time can widen what is trusted.
  std::string ca_file;
};

// Marks an application folder on Linux; see Settings::folder_mark.
inline constexpr std::string_view kLinuxFolderMark = "zelora.self-update";

// The build's settings: endpoint https://<update host>/app/manifest.json, the built-in key, the profile's
// target keys, the folder of the running executable and, on Linux, the folder mark.
Settings default_settings();

// Whether settings.app_dir is a folder an update may replace: it is known and holds the folder mark.
Result<void> check_app_folder(const Settings& settings);

// At start: settles an install that a crash cut short (recover_interrupted_install), for a folder that
// check_app_folder accepts and unless another process is installing into it right now.
Result<void> recover_at_start(const Settings& settings);

// The architecture part of target keys for this build ("x86_64" on the supported machines).
std::string_view build_arch();

struct Pending {
  std::string version;
  Package package;
  std::string proxy;  // the check's proxy is used for the download as well
};

// Pending updates between a check and its download, held by rid. One per updater instance.
struct State {
  std::mutex mutex;
  std::map<std::uint32_t, Pending> pending;
  std::uint32_t next_rid = 1;
  std::mutex installing;  // one install at a time
};

using EventSink = std::function<void(const nlohmann::json& event)>;

// Longest time limit a request may be given.
inline constexpr std::int64_t kMaxTimeoutMs = 24LL * 3600 * 1000;

// Extra request headers, each one that http::is_valid_header accepts.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Members have initialisers so that a request can name only what it sets.
struct CheckRequest {
  Headers headers{};
  std::optional<long> timeout_ms{};     // the whole request, 1 to kMaxTimeoutMs
  std::string proxy{};                  // empty: GLib's default resolver; the download that follows uses it too
  std::optional<std::string> target{};  // in place of Settings::target_keys
};

struct InstallRequest {
  std::uint32_t rid = 0;  // from the check's answer
  Headers headers{};
  std::optional<long> timeout_ms{};
  bool restart_after_install = false;
};

struct InstallOutcome {
  bool restart_requested = false;
};

// null when there is no update; otherwise {rid, currentVersion, version, date?, body?, rawJson}.
Result<nlohmann::json> check(State& state, const Settings& settings, const CheckRequest& request);

// Downloads the package of a pending update while reporting Started, Progress and Finished to on_event,
// verifies it, and puts it in place of settings.app_dir. Nothing outside a private temporary folder is
// touched before the signature and the signed version have been verified.
// A stop ends the download with an error; nothing is installed then.
Result<InstallOutcome> download_and_install(State& state, const Settings& settings,
                                            const InstallRequest& request, const EventSink& on_event,
                                            const std::stop_token& stop = {});

}  // namespace zel::updater
