// Process entry: an interrupted update is settled, then the diagnostic log, then the shell owns the
// main thread for good.
#include "app/command_line.hpp"
#include "app/startup.hpp"
#include "base/startup_trace.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  zel::base::trace_mark("main");
  if (auto answered = zel::app::answer_command_line(argc, argv)) return *answered;
  // Before anything runs from the application folder, and while the path this process started
  // from is still the one /proc reports.
  zel::app::settle_interrupted_update();
  zel::base::DiagnosticLog log = zel::base::open_diagnostic_log();
  zel::gtk::GtkShell shell(argc, argv);
  return zel::app::run_on(shell, log);
}
