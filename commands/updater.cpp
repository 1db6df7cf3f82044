/*
 * Decodes the page's update commands into requests and runs them through the updater operations.
 * Both commands take one path: a decoding error is returned at once, otherwise the request moves
 * into a task that run_off_main starts on a worker or runs in place. The tasks own what they use,
 * since the call may have returned before they finish. The operations built here hold one updater
 * state and one settings record through shared pointers.
 */
#include "commands/updater.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/args.hpp"
#include "commands/system.hpp"
#include "commands/table.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "updater/http.hpp"
#include "updater/install.hpp"

namespace zel::commands {

namespace {

using nlohmann::json;

// A command body that gives its answer through `answer`, exactly once; `stop` is the worker's.
using Task = std::function<void(const LaterAnswer& answer, const std::stop_token& stop)>;

// Runs `task` on one of the application's workers when the caller can take a later answer; on the
// calling thread otherwise.
CommandAnswer run_off_main(const CommandCall& call, Task task) {
  // An exception becomes an error answer, so a caller waiting for a later answer is still told of
  // the failure.
  auto guarded = [task = std::move(task)](const LaterAnswer& answer, const std::stop_token& stop) {
    try {
      task(answer, stop);
    } catch (const std::exception& e) {
      answer(fail(std::string("the updater failed: ") + e.what()));
    }
  };
  // Without a later answer the task runs to its end here. Its stop token is a default one, which
  // never reports a stop.
  if (!call.answer_later) {
    std::optional<CommandAnswer> result;
    guarded(
        [&result](CommandAnswer a) {
          // The first answer stays: a task that answers and then throws would otherwise have its
          // result replaced by the error.
          if (!result) result = std::move(a);
        },
        {});
    return result ? std::move(*result) : CommandAnswer(fail("the updater gave no answer"));
  }
  // The worker's closure gets a copy of `later`, so this function can still answer through its own
  // when no worker starts.
  LaterAnswer later = call.answer_later();
  if (auto started = call.app->shared->workers.start(
          [guarded = std::move(guarded), later](const std::stop_token& stop) { guarded(later, stop); });
      !started) {
    later(fail("cannot start the updater: " + started.error()));
  }
  return CommandAnswer(json(nullptr));  // not what the page gets: its answer is `later`'s
}

// These names go into the argument errors. The table in updater_group spells them again, so a
// renamed command has to change in both places.
constexpr std::string_view kCheck = "check";
constexpr std::string_view kDownloadAndInstall = "download_and_install";

// The arguments both commands take: extra request headers and a time limit.
struct RequestArgs {
  updater::Headers headers;
  std::optional<long> timeout_ms;
};

// Decoding stops at the first bad argument; `command` serves only the error texts.
Result<RequestArgs> request_args(const json& args, std::string_view command) {
  auto headers = optional_text_map_arg(args, "headers", command);
  if (!headers) return error_of(headers);
  // One header that cannot be sent refuses the whole command before any request is made.
  for (const auto& [name, value] : headers.value()) {
    if (!updater::http::is_valid_header(name, value)) {
      return fail(argument_error("headers", command, "`" + name + "` cannot be sent as a request header"));
    }
  }
  auto timeout = optional_integer_arg(args, "timeout", command, 1, updater::kMaxTimeoutMs);
  if (!timeout) return error_of(timeout);
  // A missing timeout stays empty rather than becoming 0, which lies below the lower bound of 1.
  RequestArgs out{std::move(headers).value(), std::nullopt};
  if (timeout.value()) out.timeout_ms = static_cast<long>(*timeout.value());
  return out;
}

// A missing proxy becomes empty text, while a missing target stays an empty optional.
Result<updater::CheckRequest> check_request(const json& args) {
  auto common = request_args(args, kCheck);
  if (!common) return error_of(common);
  auto proxy = optional_nonempty_text_arg(args, "proxy", kCheck);
  if (!proxy) return error_of(proxy);
  auto target = optional_nonempty_text_arg(args, "target", kCheck);
  if (!target) return error_of(target);
  RequestArgs& c = common.value();
  return updater::CheckRequest{std::move(c.headers), c.timeout_ms, std::move(proxy).value().value_or(""),
                               std::move(target).value()};
}

// The decoding order decides which error the page sees when several arguments are wrong: rid, then
// headers, timeout and restartAfterInstall. A missing restartAfterInstall means no restart.
Result<updater::InstallRequest> install_request(const json& args) {
  auto rid = count_arg(args, "rid", kDownloadAndInstall);
  if (!rid) return error_of(rid);
  auto common = request_args(args, kDownloadAndInstall);
  if (!common) return error_of(common);
  auto restart = optional_flag_arg(args, "restartAfterInstall", kDownloadAndInstall);
  if (!restart) return error_of(restart);
  RequestArgs& c = common.value();
  return updater::InstallRequest{rid.value(), std::move(c.headers), c.timeout_ms,
                                 restart.value().value_or(false)};
}

CommandAnswer check(const std::shared_ptr<const UpdaterOperations>& ops, const CommandCall& call) {
  Result<updater::CheckRequest> request = check_request(call.args);
  if (!request) return error_of(request);
  // The closure holds its own reference to the operations and owns the request, so nothing in it
  // points back into `call`. The stop token goes unused because the check operation takes none.
  return run_off_main(
      call, [ops, request = std::move(request).value()](const LaterAnswer& answer, const std::stop_token&) {
        Result<json> found = ops->check(request);
        answer(found ? CommandAnswer(std::move(found).value()) : CommandAnswer(error_of(found)));
      });
}

CommandAnswer download_and_install(const std::shared_ptr<const UpdaterOperations>& ops,
                                   const CommandCall& call) {
  Result<updater::InstallRequest> request = install_request(call.args);
  if (!request) return error_of(request);
  // Opened here, on the calling thread, where the page's channels are kept.
  Result<Channel> channel = channel_arg(call, "onEvent", kDownloadAndInstall);
  if (!channel) return error_of(channel);
  // `call.app` is dereferenced here even when the task then runs on the calling thread, so it must
  // not be null. The copy keeps the task independent of that pointer after the call returns.
  return run_off_main(call, [ops, request = std::move(request).value(), channel = std::move(channel).value(),
                             app = *call.app](const LaterAnswer& answer, const std::stop_token& stop) {
    // The event sink borrows the closure's channel, so it is valid only while this operation runs.
    Result<updater::InstallOutcome> outcome = ops->download_and_install(
        request, [&channel](const json& event) { channel.send(event); }, stop);
    // A failed or stopped install that comes back as an error ends here, so it never leads to a
    // restart.
    if (!outcome) return answer(error_of(outcome));
    answer(json(nullptr));
    if (!outcome.value().restart_requested) return;
    // The page already has its answer: the new version is in place and starts with the next launch.
    if (auto restarting = restart_app(app); !restarting) {
      // The single answer is already spent, so a failed restart can only be logged.
      std::fprintf(stderr, "restart failed: %s\n", restarting.error().c_str());
    }
  });
}

}  // namespace

// Both closures share the state and the settings, which live until the last copy of either closure
// is gone. The settings are const, so concurrent calls can read them without a lock.
UpdaterOperations updater_operations(updater::Settings settings) {
  auto state = std::make_shared<updater::State>();
  auto shared = std::make_shared<const updater::Settings>(std::move(settings));
  UpdaterOperations ops;
  ops.check = [state, shared](const updater::CheckRequest& request) {
    return updater::check(*state, *shared, request);
  };
  ops.download_and_install = [state, shared](const updater::InstallRequest& request,
                                             const updater::EventSink& on_event,
                                             const std::stop_token& stop) {
    return updater::download_and_install(*state, *shared, request, on_event, stop);
  };
  return ops;
}

updater::Settings client_update_settings() {
  updater::Settings s = updater::default_settings();
  // Not /proc/self/exe now: after an install that names the old folder, moved aside and deleted.
  const std::filesystem::path exe = platform::executable_path();
  s.executable_name = exe.filename().string();
  // When no application folder can be derived from the path, app_dir is left empty and no error is
  // raised here. The profile used comes from the defaults loaded above.
  s.app_dir = updater::app_dir_from_executable(exe, s.profile).value_or(std::filesystem::path());
  return s;
}

// The operations are moved into one const object that both table entries share, and each running
// task keeps it alive.
CommandGroup updater_group(UpdaterOperations operations) {
  auto ops = std::make_shared<const UpdaterOperations>(std::move(operations));
  CommandTable table{
      {"check", [ops](const CommandCall& c) { return check(ops, c); }},
      {"download_and_install", [ops](const CommandCall& c) { return download_and_install(ops, c); }},
  };
  return CommandGroup{kUpdaterGroup, table_dispatcher(std::move(table))};
}

}  // namespace zel::commands
