// The "updater" group: the page's update check and download-and-install, run off the main thread so
// that a slow update host never holds up the window.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "commands/command.hpp"
#include "updater/updater.hpp"

namespace zel::commands {

inline constexpr const char* kUpdaterGroup = "updater";

// What the group runs, with the page's arguments decoded: the updater library in the client,
// recording stand-ins in tests. Both are called on worker threads, possibly at the same time.
struct UpdaterOperations {
  std::function<Result<nlohmann::json>(const updater::CheckRequest& request)> check;
  // A stop (the application is quitting) ends a download in flight.
  std::function<Result<updater::InstallOutcome>(const updater::InstallRequest& request,
                                                const updater::EventSink& on_event,
                                                const std::stop_token& stop)>
      download_and_install;
};

// The library over `settings` and one state shared by every call, so that a check's `rid` is found
// by the download that follows it.
UpdaterOperations updater_operations(updater::Settings settings);

// The build's settings, with the application folder taken from the path the process started from.
updater::Settings client_update_settings();

// "check" {headers?, timeout?, proxy?, target?} and "download_and_install" {rid, onEvent, headers?,
// timeout?, restartAfterInstall?}; timeout is in milliseconds. Arguments are decoded, and refused,
// on the calling thread; a call then runs on a thread of its own and answers later when the caller
// can take a later answer, on the calling thread otherwise. Download progress goes to the
// onEvent channel in order. restartAfterInstall restarts as "plugin:process|restart" does, once the
// answer has gone out.
CommandGroup updater_group(UpdaterOperations operations);

}  // namespace zel::commands
