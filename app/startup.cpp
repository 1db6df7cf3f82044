#include "app/startup.hpp"

#include <cstdio>

#include "app/resident.hpp"
#include "app/smoke.hpp"
#include "config/app_config.hpp"
#include "window/main_window.hpp"

namespace zel::app {

void log_start(const DiagnosticLog& log) {
  if (log.is_open()) log_event(log, "START version=" + std::string(config::app_config().identity.version));
  log_event(log, "channel=none");
}

AppBuilder make_app_builder(window::PageTitleRef title, DiagnosticLog log) {
  AppBuilder b;
  b.single_instance = make_second_instance_handler(title, log);
  b.registered.emplace_back("single-instance");
  b.setup = [title, log](const App& app) -> Result<void> {
    if (auto built = window::build_main_window(app, title, log); !built) return built;
    start_smoke_timers(app, log);
    return {};
  };
  b.registered.emplace_back("setup");
  return b;
}

int run_on(Shell& shell, const DiagnosticLog& log) {
  auto title = std::make_shared<window::PageTitle>();
  log_start(log);
  Result<int> status = shell.run(make_app_builder(title, log), make_run_event_handler(title, log));
  if (!status) {
    std::fprintf(stderr, "error while building ZEL: %s\n", status.error().c_str());
    return 101;
  }
  return status.value();
}

}  // namespace zel::app
