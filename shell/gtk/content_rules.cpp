#include "shell/gtk/content_rules.hpp"

#include <string_view>
#include <utility>

#include "config/app_config.hpp"
#include "platform/glib_handles.hpp"
#include "shell/frame_rules.hpp"
#include "shell/gtk/webkit_handles.hpp"
#include "zel/build_settings.hpp"

namespace zel::gtk {

using platform::adopt;
using platform::Owned;
using platform::OwnedStrv;
using platform::OwnedText;

namespace {

constexpr const char* kRulesId = "frames";
constexpr int kContentBlockerError = 104;

// Handed from callback to callback until finish() deletes it.
struct Install {
  Owned<WebKitUserContentManager> content;
  std::function<void(bool, const std::string&)> done;
  Owned<GBytes> rules;
  std::string id;
  Owned<WebKitUserContentFilterStore> store = nullptr;  // the store of the call under way
  bool retried = false;
  std::string error{};  // why the last store failed
};

// Names the compiled rules after their source: a start with the same rules (the everyday start)
// loads them from the cache folder instead of compiling them again, which takes a core for
// 100-200 ms while the engine starts; other rules (another version, other hosts) get a new name.
std::string rules_id(const std::string& json) {
  OwnedText sum =
      adopt(g_compute_checksum_for_string(G_CHECKSUM_SHA256, json.c_str(), static_cast<gssize>(json.size())));
  return std::string(kRulesId) + "-" + std::string(sum.get(), 16);
}

// The record belongs to the chain of callbacks it is handed along (a C pointer through each async
// call), so the last of them deletes it, and the handles it holds with it.
void finish(Install* install, Owned<WebKitUserContentFilter> filter) {
  if (filter) webkit_user_content_manager_add_filter(install->content.get(), filter.get());
  if (!filter && install->error.empty()) install->error = "no folder to store them in";
  install->done(filter != nullptr, filter ? std::string() : install->error);
  delete install;
}

void save(Install* install, const std::string& dir);

// The second place tried: a private temporary folder. False when there is none.
bool save_in_temporary_folder(Install* install) {
  OwnedText tmp = adopt(g_dir_make_tmp("zelora-rules-XXXXXX", nullptr));
  if (!tmp) return false;
  install->retried = true;
  save(install, tmp.get());
  return true;
}

// The rules earlier versions stored under other names go once the current ones are stored.
void remove_other_rules(WebKitUserContentFilterStore* store, const std::string& current) {
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* keep = static_cast<std::string*>(data);
        auto* owner = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        const OwnedStrv ids = adopt(webkit_user_content_filter_store_fetch_identifiers_finish(owner, result));
        for (gchar** id = ids.get(); id != nullptr && *id != nullptr; ++id) {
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
        delete keep;  // the name belongs to this callback
      },
      new std::string(current));
}

void saved(GObject* source, GAsyncResult* result, gpointer data) {
  auto* install = static_cast<Install*>(data);
  platform::GErrorHolder error;
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  Owned<WebKitUserContentFilter> filter =
      adopt(webkit_user_content_filter_store_save_finish(store, result, error.out()));
  if (filter) remove_other_rules(store, install->id);
  if (!filter) install->error = error.text("not stored");
  install->store.reset();  // a retry saves into a store of its own
  if (!filter && !install->retried && save_in_temporary_folder(install)) return;
  finish(install, std::move(filter));
}

// Rules compiled by an earlier start, or nothing (none stored, or stored by another engine version):
// then they are compiled and stored.
void loaded(GObject* source, GAsyncResult* result, gpointer data) {
  auto* install = static_cast<Install*>(data);
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  Owned<WebKitUserContentFilter> filter =
      adopt(webkit_user_content_filter_store_load_finish(store, result, nullptr));
  if (filter) {
    finish(install, std::move(filter));
    return;
  }
  webkit_user_content_filter_store_save(store, install->id.c_str(), install->rules.get(), nullptr, saved,
                                        install);
}

void save(Install* install, const std::string& dir) {
  install->store = adopt(webkit_user_content_filter_store_new(dir.c_str()));
  webkit_user_content_filter_store_save(install->store.get(), install->id.c_str(), install->rules.get(),
                                        nullptr, saved, install);
}

}  // namespace

void install_frame_rules(WebKitUserContentManager* content, const std::string& cache_dir,
                         std::function<void(bool applied, const std::string& error)> done) {
  const auto hosts = config::allowed_hosts();
  std::string json = frame_rules_json(hosts, build::kAssetScheme);
  auto* install = new Install{platform::retain(content), std::move(done),
                              adopt(g_bytes_new(json.data(), json.size())), rules_id(json)};
  if (!cache_dir.empty()) {
    const std::string dir = cache_dir + "/content-rules";
    install->store = adopt(webkit_user_content_filter_store_new(dir.c_str()));
    webkit_user_content_filter_store_load(install->store.get(), install->id.c_str(), nullptr, loaded,
                                          install);
  } else if (!save_in_temporary_folder(install)) {
    install->retried = true;
    save(install, g_get_tmp_dir());
  }
}

bool stopped_by_content_rules(const GError* error) {
  return error != nullptr && error->domain == WEBKIT_POLICY_ERROR && error->code == kContentBlockerError;
}

}  // namespace zel::gtk
