#include "shell/gtk/web_context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/glib_handles.hpp"
#include "shell/gtk/webkit_handles.hpp"

namespace zel::gtk {

namespace {

// Every web process of the context: caches released from a third of the limit on, more from half of
// it, and the process ended at the limit (the window recovers from that).
WebKitWebContext* new_context(WebKitWebsiteDataManager* manager, unsigned memory_limit_mib) {
  const platform::Owned<WebKitMemoryPressureSettings> held =
      platform::adopt(webkit_memory_pressure_settings_new());
  WebKitMemoryPressureSettings* settings = held.get();
  webkit_memory_pressure_settings_set_memory_limit(settings, memory_limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  // The context copies the settings.
  auto* context = WEBKIT_WEB_CONTEXT(
      manager != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings",
                         settings, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  return context;
}

}  // namespace

WebKitWebContext* new_default_web_context(unsigned memory_limit_mib) {
  return new_context(nullptr, memory_limit_mib);
}

namespace {

// The sign-in lives in the cookie file: only this user may read it, and its folder is private too.
// SQLite gives the journal and the write-ahead log the database file's own mode.
void keep_private(const std::string& data_dir, const std::string& cache_dir, const std::string& cookies) {
  for (const std::string& dir : {data_dir, cache_dir}) {
    (void)g_mkdir_with_parents(dir.c_str(), 0700);
    (void)::chmod(dir.c_str(), 0700);
  }
  const int fd = ::open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
}

}  // namespace

WebKitWebContext* new_persistent_web_context(const std::string& data_dir, const std::string& cache_dir,
                                             unsigned memory_limit_mib) {
  const platform::Owned<WebKitWebsiteDataManager> manager = platform::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  const std::string cookies = data_dir + "/cookies.sqlite";
  keep_private(data_dir, cache_dir, cookies);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return new_context(manager.get(), memory_limit_mib);
}

}  // namespace zel::gtk
