#include "shell/gtk/web_context.hpp"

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

WebKitWebContext* new_persistent_web_context(const std::string& data_dir, const std::string& cache_dir,
                                             unsigned memory_limit_mib) {
  const platform::Owned<WebKitWebsiteDataManager> manager = platform::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  const std::string cookies = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return new_context(manager.get(), memory_limit_mib);
}

}  // namespace zel::gtk
