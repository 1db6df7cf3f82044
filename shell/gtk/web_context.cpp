#include "shell/gtk/web_context.hpp"

#include "platform/glib_handles.hpp"

namespace zel::gtk {

WebKitWebContext* new_persistent_web_context(const std::string& data_dir, const std::string& cache_dir) {
  const platform::Owned<WebKitWebsiteDataManager> manager = platform::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  const std::string cookies = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return webkit_web_context_new_with_website_data_manager(manager.get());
}

}  // namespace zel::gtk
