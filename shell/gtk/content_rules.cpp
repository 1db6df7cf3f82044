#include "shell/gtk/content_rules.hpp"

#include <string_view>
#include <utility>

#include "config/app_config.hpp"
#include "shell/frame_rules.hpp"
#include "zel/build_settings.hpp"

namespace zel::gtk {

namespace {

constexpr const char* kRulesId = "frames";
constexpr int kContentBlockerError = 104;

struct Install {
  WebKitUserContentManager* content;
  std::function<void(bool)> done;
  GBytes* rules;
  std::string id;
  bool retried = false;
};

// Names the compiled rules after their source: a start with the same rules (the everyday start)
// loads them from the cache folder instead of compiling them again, which takes a core for
// 100-200 ms while the engine starts; other rules (another version, other hosts) get a new name.
std::string rules_id(const std::string& json) {
  gchar* sum =
      g_compute_checksum_for_string(G_CHECKSUM_SHA256, json.c_str(), static_cast<gssize>(json.size()));
  std::string id = std::string(kRulesId) + "-" + std::string(sum, 16);
  g_free(sum);
  return id;
}

void finish(Install* install, WebKitUserContentFilter* filter) {
  if (filter != nullptr) {
    webkit_user_content_manager_add_filter(install->content, filter);
    webkit_user_content_filter_unref(filter);
  }
  install->done(filter != nullptr);
  g_object_unref(install->content);
  g_bytes_unref(install->rules);
  delete install;
}

void save(Install* install, const std::string& dir);

// The second place tried: a private temporary folder. False when there is none.
bool save_in_temporary_folder(Install* install) {
  gchar* tmp = g_dir_make_tmp("zelora-rules-XXXXXX", nullptr);
  if (tmp == nullptr) return false;
  install->retried = true;
  save(install, tmp);
  g_free(tmp);
  return true;
}

// The rules earlier versions stored under other names go once the current ones are stored.
void remove_other_rules(WebKitUserContentFilterStore* store, const std::string& current) {
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* keep = static_cast<std::string*>(data);
        auto* owner = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(owner, result);
        for (gchar** id = ids; id != nullptr && *id != nullptr; ++id) {
          const std::string_view name(*id);
          if (name != *keep && (name == kRulesId || name.starts_with(std::string(kRulesId) + "-"))) {
            // The engine removes nothing for a call without a callback.
            webkit_user_content_filter_store_remove(
                owner, *id, nullptr,
                +[](GObject* source_store, GAsyncResult* removed, gpointer) {
                  (void)webkit_user_content_filter_store_remove_finish(
                      WEBKIT_USER_CONTENT_FILTER_STORE(source_store), removed, nullptr);
                },
                nullptr);
          }
        }
        g_strfreev(ids);
        delete keep;
      },
      new std::string(current));
}

void saved(GObject* source, GAsyncResult* result, gpointer data) {
  auto* install = static_cast<Install*>(data);
  GError* error = nullptr;
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(store, result, &error);
  if (filter != nullptr) remove_other_rules(store, install->id);
  g_object_unref(source);
  if (filter == nullptr) {
    g_clear_error(&error);
    if (!install->retried && save_in_temporary_folder(install)) return;
  }
  finish(install, filter);
}

// Rules compiled by an earlier start, or nothing (none stored, or stored by another engine version):
// then they are compiled and stored.
void loaded(GObject* source, GAsyncResult* result, gpointer data) {
  auto* install = static_cast<Install*>(data);
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(store, result, nullptr);
  if (filter != nullptr) {
    g_object_unref(store);
    finish(install, filter);
    return;
  }
  webkit_user_content_filter_store_save(store, install->id.c_str(), install->rules, nullptr, saved, install);
}

void save(Install* install, const std::string& dir) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  webkit_user_content_filter_store_save(store, install->id.c_str(), install->rules, nullptr, saved, install);
}

}  // namespace

void install_frame_rules(WebKitUserContentManager* content, const std::string& cache_dir,
                         std::function<void(bool)> done) {
  const auto hosts = config::allowed_hosts();
  std::string json = frame_rules_json(hosts, build::kAssetScheme);
  auto* install = new Install{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)), std::move(done),
                              g_bytes_new(json.data(), json.size()), rules_id(json)};
  if (!cache_dir.empty()) {
    const std::string dir = cache_dir + "/content-rules";
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    webkit_user_content_filter_store_load(store, install->id.c_str(), nullptr, loaded, install);
  } else if (!save_in_temporary_folder(install)) {
    install->retried = true;
    save(install, g_get_tmp_dir());
  }
}

bool stopped_by_content_rules(const GError* error) {
  return error != nullptr && error->domain == WEBKIT_POLICY_ERROR && error->code == kContentBlockerError;
}

}  // namespace zel::gtk
