#include "platform/url_opener.hpp"
#include "platform/glib_handles.hpp"

#include <gio/gio.h>

#include <memory>

namespace zel::platform {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GErrorHolder error;
  if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, error.out())) {
    (*done)(error.text("the opener failed"));
    return;
  }
  (*done)(std::nullopt);
}

}  // namespace

void open_url(const std::string& address, std::function<void(std::optional<std::string> error)> done) {
  OwnedText opener = adopt(g_find_program_in_path("xdg-open"));
  if (!opener) {
    done(std::string("xdg-open was not found on PATH"));
    return;
  }
  GErrorHolder error;
  // The address is one argument of its own: no shell ever sees it. It always starts with a URL
  // scheme, so it cannot be read as an option.
  Owned<GSubprocess> process = adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_INHERIT, error.out(),
                                                      opener.get(), address.c_str(), nullptr));
  if (!process) {
    done(error.text("the opener could not be started"));
    return;
  }
  // The wait keeps its own reference to the process; `finished` frees the callback it is given.
  g_subprocess_wait_check_async(process.get(), nullptr, finished, new Done(std::move(done)));
}

}  // namespace zel::platform
