/*
 * Answers the web view's permission requests and keeps the answers the user asked to remember in a
 * JSON file. A request is refused at once unless it comes from an allowed https page and names
 * only known kinds; then the store is consulted, and what it cannot settle goes to a prompt whose
 * callback stores and delivers the choice. The file is read anew for each lookup and rewritten
 * whole for each change, with no copy held in memory. One table of kinds supplies the file keys,
 * log names and prompt words.
 */
#include "window/site_permissions.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.hpp"
#include "base/json_depth.hpp"
#include "config/app_config.hpp"
#include "platform/app_dirs.hpp"
#include "platform/user_dirs.hpp"
#include "url/url.hpp"

namespace zel::window {

namespace {

using Json = nlohmann::json;

// The file's object, or nothing when the file is missing or not a JSON object.
std::optional<Json> read_store(const std::filesystem::path& file, bool* unreadable = nullptr) {
  std::ifstream in(file, std::ios::binary);
  // A missing file is an empty store, not a damaged one: remember() then writes a fresh file
  // without trying to set anything aside.
  if (!in) return Json::object();
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Text nested too deeply is never parsed and counts as damaged, like malformed JSON.
  Json parsed =
      json_nesting_within(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
  if (parsed.is_discarded() || !parsed.is_object()) {
    if (unreadable != nullptr) *unreadable = true;
    return std::nullopt;
  }
  return parsed;
}

std::string kinds_text(const std::vector<SitePermission>& kinds) {
  std::string out;
  for (SitePermission kind : kinds) {
    std::string_view key = permission_key(kind);
    if (!out.empty()) out += ',';
    out += key.empty() ? "other" : std::string(key);
  }
  return out;
}

// The kinds that are ever asked: their key in the file and log, and their name in the prompt.
struct KindNames {
  SitePermission kind;
  std::string_view key;
  std::string_view korean;
};
constexpr KindNames kAskedKinds[] = {
    {SitePermission::Camera, "camera", "카메라"},
    {SitePermission::Microphone, "microphone", "마이크"},
    {SitePermission::ScreenShare, "screen", "화면 공유"},
    {SitePermission::Location, "location", "위치 정보"},
};

// Null for a kind without a row. permission_key() turns that into an empty key and the handler
// refuses the request, so adding a row to the table is what makes a kind askable.
const KindNames* names_of(SitePermission kind) {
  for (const KindNames& names : kAskedKinds) {
    if (names.kind == kind) return &names;
  }
  return nullptr;
}

// Moves a damaged file to the first free name of permissions.json.unreadable, .unreadable.2, ...:
// an earlier damaged copy is never replaced. link() refuses an existing name, so two writers cannot
// both take one.
Result<void> set_aside(const std::filesystem::path& file) {
  constexpr int kMostCopies = 100;
  for (int n = 1; n <= kMostCopies; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
    std::error_code ec;
    // Between link() and remove() the content has both names, so stopping there loses nothing.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      std::filesystem::remove(file, ec);
    } else if (errno == EPERM || errno == EOPNOTSUPP) {
      // A file system without hard links: a rename, once the name is seen to be free.
      if (std::filesystem::exists(aside, ec)) continue;
      std::filesystem::rename(file, aside, ec);
    } else if (errno == EEXIST) {
      continue;
    } else {
      return fail("cannot set aside " + file.string() + ": " + std::strerror(errno));
    }
    if (ec) return fail("cannot set aside " + file.string() + ": " + ec.message());
    return {};
  }
  // All 100 names are taken: remember() passes this error on and leaves the damaged file in place.
  return fail("cannot set aside " + file.string() + ": " + std::to_string(kMostCopies) +
              " damaged copies are kept already");
}

}  // namespace

std::string_view permission_key(SitePermission kind) {
  const KindNames* names = names_of(kind);
  return names != nullptr ? names->key : std::string_view();
}

std::optional<bool> PermissionStore::remembered(const std::string& origin, SitePermission kind) const {
  const std::string_view key = permission_key(kind);
  auto store = read_store(file_);
  if (key.empty() || !store) return std::nullopt;
  auto site = store->find(origin);
  if (site == store->end() || !site->is_object()) return std::nullopt;
  auto answer = site->find(std::string(key));
  if (answer == site->end() || !answer->is_string()) return std::nullopt;
  if (*answer == "allow") return true;
  if (*answer == "deny") return false;
  return std::nullopt;
}

Result<void> PermissionStore::remember(const std::string& origin, const std::vector<SitePermission>& kinds,
                                       bool allow) {
  bool unreadable = false;
  Json store = read_store(file_, &unreadable).value_or(Json::object());
  if (unreadable) {
    // Stops here when the damaged file cannot be moved, as the write below would replace it.
    if (auto aside = set_aside(file_); !aside.ok()) return aside;
  }
  Json& site = store[origin];
  // store[origin] creates a null for a new origin; that and any other non-object become an empty
  // object, while an existing object keeps its other keys.
  if (!site.is_object()) site = Json::object();
  for (SitePermission kind : kinds) {
    const std::string_view key = permission_key(kind);
    if (!key.empty()) site[std::string(key)] = allow ? "allow" : "deny";
  }
  if (g_mkdir_with_parents(file_.parent_path().c_str(), 0700) != 0) {
    return fail("cannot create " + file_.parent_path().string());
  }
  return base::replace_file(file_, store.dump(2) + "\n", 0600);
}

PermissionStoreRef default_permission_store() {
  auto data = platform::app_data_dir();
  if (!data) return nullptr;
  return std::make_shared<PermissionStore>(*data / "permissions.json");
}

PermissionPrompt permission_prompt(const std::string& host, const std::vector<SitePermission>& kinds) {
  std::string what;
  for (SitePermission kind : kinds) {
    if (!what.empty()) what += ", ";
    const KindNames* names = names_of(kind);
    if (names != nullptr) what += names->korean;
  }
  return {host + " — ZEL", host + "에서 " + what + " 사용 권한을 요청합니다.", "허용(_A)", "거부(_D)",
          "이 사이트에 대한 선택 기억하기(_R)"};
}

std::function<void(const PermissionRequest&, PermissionAnswer)> make_permission_handler(PermissionContext c) {
  return [c = std::move(c)](const PermissionRequest& request, const PermissionAnswer& answer) {
    auto page = url::parse(request.page_url);
    const std::string logged = page ? log_url(*page) : std::string("invalid:");
    const std::string kinds = kinds_text(request.kinds);
    // The answer and its log line, whether it is given now or once the user has chosen.
    auto answered = [log = c.log, kinds, logged, answer](bool allow, const char* how) {
      base::log_event(log, "PERMISSION " + kinds + (allow ? " Allow " : " Deny ") + how + " url=" + logged);
      answer(allow);
    };
    const bool service_page = page && page->scheme() == "https" &&
                              classify_navigation(*page, c.policy) == NavigationDecision::Allow;
    // An empty list has to be refused here: the loop over the store would find nothing to object
    // to, all_allowed would stay true and the request would be granted.
    bool askable = service_page && !request.kinds.empty();
    for (SitePermission kind : request.kinds) askable = askable && !permission_key(kind).empty();
    if (!askable) return answered(false, "refused");

    const std::string origin = page->origin().serialize();
    if (c.store) {
      bool all_allowed = true;
      for (SitePermission kind : request.kinds) {
        std::optional<bool> kept = c.store->remembered(origin, kind);
        // True only for a stored denial, not for a missing answer. Camera allowed and microphone
        // denied is denied without a prompt; camera allowed and microphone unknown leaves
        // all_allowed false and asks for both.
        if (kept == false) return answered(false, "remembered");
        all_allowed = all_allowed && kept == true;
      }
      if (all_allowed) return answered(true, "remembered");
    }
    // The callback holds copies, since the choice can come after this handler has returned and the
    // request reference is gone.
    c.app.shell->ask_permission(
        kMainWindow, permission_prompt(page->hostname(), request.kinds),
        [store = c.store, asked = request.kinds, origin, answered](bool allow, bool remember) {
          // One answer is stored for all the kinds asked together, and a failed write is ignored:
          // the choice still counts for this request.
          if (remember && store) (void)store->remember(origin, asked, allow);
          answered(allow, "asked");
        });
  };
}

}  // namespace zel::window
