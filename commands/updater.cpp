#include "commands/updater.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/args.hpp"
#include "commands/system.hpp"
#include "commands/table.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "updater/install.hpp"

namespace zel::commands {

namespace {

using nlohmann::json;

// A command body that gives its answer through `answer`, exactly once; `stop` is the worker's.
using Task = std::function<void(const LaterAnswer& answer, const std::stop_token& stop)>;

// Runs `task` on one of the application's workers when the caller can take a later answer; on the
// calling thread otherwise.
CommandAnswer run_off_main(const CommandCall& call, Task task) {
  auto guarded = [task = std::move(task)](const LaterAnswer& answer, const std::stop_token& stop) {
    try {
      task(answer, stop);
    } catch (const std::exception& e) {
      answer(fail(std::string("the updater failed: ") + e.what()));
    }
  };
  if (!call.answer_later) {
    std::optional<CommandAnswer> result;
    guarded(
        [&result](CommandAnswer a) {
          if (!result) result = std::move(a);
        },
        {});
    return result ? std::move(*result) : CommandAnswer(fail("the updater gave no answer"));
  }
  LaterAnswer later = call.answer_later();
  if (auto started = call.app->shared->workers.start(
          [guarded = std::move(guarded), later](const std::stop_token& stop) { guarded(later, stop); });
      !started) {
    later(fail("cannot start the updater: " + started.error()));
  }
  return CommandAnswer(json(nullptr));  // not what the page gets: its answer is `later`'s
}

CommandAnswer check(const std::shared_ptr<const UpdaterOperations>& ops, const CommandCall& call) {
  return run_off_main(call, [ops, args = call.args](const LaterAnswer& answer, const std::stop_token&) {
    Result<json> found = ops->check(args);
    answer(found ? CommandAnswer(std::move(found).value()) : CommandAnswer(error_of(found)));
  });
}

CommandAnswer download_and_install(const std::shared_ptr<const UpdaterOperations>& ops,
                                   const CommandCall& call) {
  // Opened here, on the calling thread, where the page's channels are kept.
  Result<Channel> channel = channel_arg(call, "onEvent", "download_and_install");
  if (!channel) return error_of(channel);
  return run_off_main(call, [ops, args = call.args, channel = std::move(channel).value(), app = *call.app](
                                const LaterAnswer& answer, const std::stop_token& stop) {
    Result<updater::InstallOutcome> outcome = ops->download_and_install(
        args, [&channel](const json& event) { channel.send(event); }, stop);
    if (!outcome) return answer(error_of(outcome));
    answer(json(nullptr));
    if (!outcome.value().restart_requested) return;
    // The page already has its answer: the new version is in place and starts with the next launch.
    if (auto restarting = restart_app(app); !restarting) {
      std::fprintf(stderr, "restart failed: %s\n", restarting.error().c_str());
    }
  });
}

}  // namespace

UpdaterOperations updater_operations(updater::Settings settings) {
  auto state = std::make_shared<updater::State>();
  auto shared = std::make_shared<const updater::Settings>(std::move(settings));
  UpdaterOperations ops;
  ops.check = [state, shared](const json& args) { return updater::check(*state, *shared, args); };
  ops.download_and_install = [state, shared](const json& args, const updater::EventSink& on_event,
                                             const std::stop_token& stop) {
    return updater::download_and_install(*state, *shared, args, on_event, stop);
  };
  return ops;
}

updater::Settings client_update_settings() {
  updater::Settings s = updater::default_settings();
  // Not /proc/self/exe now: after an install that names the old folder, moved aside and deleted.
  const std::filesystem::path exe = platform::executable_path();
  s.executable_name = exe.filename().string();
  s.app_dir = updater::app_dir_from_executable(exe, s.profile).value_or(std::filesystem::path());
  return s;
}

CommandGroup updater_group(UpdaterOperations operations) {
  auto ops = std::make_shared<const UpdaterOperations>(std::move(operations));
  CommandTable table{
      {"check", [ops](const CommandCall& c) { return check(ops, c); }},
      {"download_and_install", [ops](const CommandCall& c) { return download_and_install(ops, c); }},
  };
  return CommandGroup{kUpdaterGroup, table_dispatcher(std::move(table))};
}

}  // namespace zel::commands
