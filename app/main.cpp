// Process entry: the diagnostic log first, then the shell owns the main thread for good.
#include "app/startup.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  zel::app::DiagnosticLog log = zel::app::open_diagnostic_log();
  zel::gtk::GtkShell shell(argc, argv);
  return zel::app::run_on(shell, log);
}
