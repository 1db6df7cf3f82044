/*
 * Compiles the frame rules into a WebKit content filter and keeps a bounded list of addresses
 * whose frame is still unknown. One Install record passes from install_frame_rules through save()
 * to the asynchronous saved(), which either starts a second attempt in a temporary folder or
 * reports the outcome and frees the record. The pending list and the error test are independent
 * helpers working on what the caller hands in.
 */
#include "shell/gtk/frames.hpp"

#include <algorithm>
#include <utility>

#include "config/app_config.hpp"
#include "shell/frame_rules.hpp"
#include "zel/build_settings.hpp"

namespace zel::gtk {

namespace {

constexpr const char* kRulesId = "frames";
constexpr std::size_t kPendingLimit = 64;
constexpr int kContentBlockerError = 104;

struct Install {
  WebKitUserContentManager* content;
  std::function<void(bool)> done;
  GBytes* rules;
  bool retried = false;
};

void save(Install* install, const std::string& dir);

// The second place tried: a private temporary folder. False when there is none.
bool save_in_temporary_folder(Install* install) {
  gchar* tmp = g_dir_make_tmp("zelora-rules-XXXXXX", nullptr);
  if (tmp == nullptr) return false;
  // Set before saving, so that a second failure ends in the report instead of another try.
  install->retried = true;
  save(install, tmp);
  g_free(tmp);
  return true;
}

void saved(GObject* source, GAsyncResult* result, gpointer data) {
  auto* install = static_cast<Install*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  // Gives back the reference save() got when it created the store.
  g_object_unref(source);
  if (filter == nullptr) {
    g_clear_error(&error);
    // The record now belongs to the second attempt and must not be touched here.
    if (!install->retried && save_in_temporary_folder(install)) return;
  } else {
    webkit_user_content_manager_add_filter(install->content, filter);
    webkit_user_content_filter_unref(filter);
  }
  install->done(filter != nullptr);
  g_object_unref(install->content);
  g_bytes_unref(install->rules);
  delete install;
}

void save(Install* install, const std::string& dir) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  webkit_user_content_filter_store_save(store, kRulesId, install->rules, nullptr, saved, install);
}

}  // namespace

void install_frame_rules(WebKitUserContentManager* content, const std::string& cache_dir,
                         std::function<void(bool)> done) {
  const auto hosts = config::allowed_hosts();
  std::string json = frame_rules_json(hosts, build::kAssetScheme);
  auto* install = new Install{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)), std::move(done),
                              g_bytes_new(json.data(), json.size())};
  if (!cache_dir.empty()) {
    save(install, cache_dir + "/content-rules");
  } else if (!save_in_temporary_folder(install)) {
    // A temporary folder has just been refused, so saved() should not ask for one again.
    install->retried = true;
    save(install, g_get_tmp_dir());
  }
}

void remember_pending(FrameTracking& frames, const std::string& url) {
  // The 65th address pushes out the oldest.
  if (frames.pending.size() == kPendingLimit) frames.pending.pop_front();
  frames.pending.push_back(url);
}

bool take_pending(FrameTracking& frames, const std::string& url) {
  // Takes one match, the oldest: from A, B, A, taking A leaves B, A.
  auto it = std::find(frames.pending.begin(), frames.pending.end(), url);
  if (it == frames.pending.end()) return false;
  frames.pending.erase(it);
  return true;
}

bool stopped_by_content_rules(const GError* error) {
  return error != nullptr && error->domain == WEBKIT_POLICY_ERROR && error->code == kContentBlockerError;
}

}  // namespace zel::gtk
