/*
 * Forwards window operations to the shell on its main thread. Each function wraps one shell call
 * in a lambda and hands it to on_main, which returns the shell's result unchanged. The lambdas
 * capture the arguments by reference, which holds only because on_main does not return before the
 * call has run; a version that did not wait would need copies.
 */
#include "shell/app.hpp"

namespace zel {

Result<void> show_window(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->show_window(label); });
}
Result<void> hide_window(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->hide_window(label); });
}
Result<void> unminimize_window(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->unminimize_window(label); });
}
Result<void> focus_window(const App& app, const std::string& label, const std::string& activation_token) {
  return on_main(app, [&] { return app.shell->focus_window(label, activation_token); });
}
Result<void> close_window(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->close_window(label); });
}
Result<bool> is_window_visible(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->is_window_visible(label); });
}
bool has_window(const App& app, const std::string& label) {
  // From another thread the answer describes the moment the main thread ran the call; the window
  // may have come or gone by the time the caller reads it.
  return on_main(app, [&] { return app.shell->has_window(label); });
}
Result<void> eval_script(const App& app, const std::string& label, const std::string& script) {
  return on_main(app, [&] { return app.shell->eval_script(label, script); });
}
Result<void> load_url(const App& app, const std::string& label, const std::string& url) {
  return on_main(app, [&] { return app.shell->load_url(label, url); });
}
Result<void> reload(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->reload(label); });
}
Result<std::string> current_url(const App& app, const std::string& label) {
  return on_main(app, [&] { return app.shell->current_url(label); });
}
void request_exit(const App& app, int code) {
  // Waits for the shell to take the request, not for the process to end.
  on_main(app, [&] { app.shell->request_exit(code); });
}

}  // namespace zel
