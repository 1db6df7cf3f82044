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
  gchar* opener = g_find_program_in_path("xdg-open");
  if (opener == nullptr) {
    done(std::string("xdg-open was not found on PATH"));
    return;
  }
  GErrorHolder error;
  // The address is one argument of its own: no shell ever sees it. It always starts with a URL
  // scheme, so it cannot be read as an option.
  GSubprocess* process =
      g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_INHERIT, error.out(), opener, address.c_str(), nullptr);
  g_free(opener);
  if (process == nullptr) {
    done(error.text("the opener could not be started"));
    return;
  }
  g_subprocess_wait_check_async(process, nullptr, finished, new Done(std::move(done)));
  g_object_unref(process);
}

}  // namespace zel::platform
