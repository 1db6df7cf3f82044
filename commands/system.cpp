#include "commands/system.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/args.hpp"
#include "commands/table.hpp"
#include "platform/process.hpp"
#include "platform/url_opener.hpp"
#include "shell/app.hpp"

namespace zel::commands {

namespace {

CommandAnswer open_url(const CommandCall& call, const SystemOpener& opener) {
  Result<std::string> address = text_arg(call.args, "url", "open_url");
  if (!address) return error_of(address);
  std::string href;
  // A call admitted without a scope has nothing it may open.
  if (call.scope == nullptr || !config::url_in_scope(*call.scope, address.value(), &href)) {
    return fail("Not allowed to open url " + address.value());
  }
  if (auto opened = opener(href); !opened) return error_of(opened);
  return nlohmann::json(nullptr);
}

CommandAnswer restart(const CommandCall& call) {
  if (auto restarting = restart_app(*call.app); !restarting) return error_of(restarting);
  return nlohmann::json(nullptr);
}

}  // namespace

CommandGroup opener_group(SystemOpener opener) {
  CommandTable table{
      {"open_url", [opener = std::move(opener)](const CommandCall& c) { return open_url(c, opener); }}};
  return CommandGroup{kOpenerGroup, table_dispatcher(std::move(table))};
}

SystemOpener system_opener() {
  return [](const std::string& address) -> Result<void> {
    struct Outcome {
      std::mutex lock;
      bool returned = false;
      std::optional<std::string> error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The opener reports a failure to start before it returns; an exit failure comes later, on the
    // main context, when the page has long had its answer.
    platform::open_url(address, [outcome](std::optional<std::string> error) {
      std::lock_guard<std::mutex> hold(outcome->lock);
      if (!outcome->returned) {
        outcome->error = std::move(error);
      } else if (error) {
        std::fprintf(stderr, "external open failed: %s\n", error->c_str());
        std::fflush(stderr);
      }
    });
    std::lock_guard<std::mutex> hold(outcome->lock);
    outcome->returned = true;
    if (outcome->error) return fail(*outcome->error);
    return {};
  };
}

Result<void> restart_app(const App& app) {
  if (auto ready = platform::check_restart_target(platform::executable_path()); !ready) return ready;
  platform::request_restart();
  app.shared->quitting = true;
  // Posted, so the answer leaves before the loop winds down.
  app.shell->post([app] { app.shell->request_exit(0); });
  return {};
}

CommandGroup process_group() {
  CommandTable table{{"restart", restart}};
  return CommandGroup{kProcessGroup, table_dispatcher(std::move(table))};
}

}  // namespace zel::commands
