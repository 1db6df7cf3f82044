// Camera, microphone, screen sharing and location for the service's pages: asked once per request
// in a small prompt naming the service's host, or answered from what the user chose to remember.
//
// The remembered answers live in `$XDG_DATA_HOME/com.zelora.app/permissions.json`, one object per
// origin: {"https://app.zelora.app": {"camera": "allow", "microphone": "deny"}}. Deleting the file
// forgets them all. What the client does not know in that file (other kinds, other values) is kept
// as it is; a file that is not JSON is set aside as permissions.json.unreadable (.unreadable.2 and
// on when earlier copies are there) before a new one is written.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostic_log.hpp"
#include "base/result.hpp"
#include "shell/app.hpp"
#include "window/navigation.hpp"

namespace zel::window {

// "camera", "microphone", "screen", "location"; empty for the kinds that are never asked.
std::string_view permission_key(SitePermission kind);

class PermissionStore {
 public:
  explicit PermissionStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The remembered answer for one origin and kind, if any; read from the file each time, so an
  // edit or a deletion of the file applies at once.
  std::optional<bool> remembered(const std::string& origin, SitePermission kind) const;
  Result<void> remember(const std::string& origin, const std::vector<SitePermission>& kinds, bool allow);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};
using PermissionStoreRef = std::shared_ptr<PermissionStore>;

// The store in the user's data folder; none when the data folder is unknown.
PermissionStoreRef default_permission_store();

// The prompt's texts, in Korean like the rest of the client: the host and what is asked.
PermissionPrompt permission_prompt(const std::string& host, const std::vector<SitePermission>& kinds);

struct PermissionContext {
  App app;
  NavigationPolicy policy;
  PermissionStoreRef store;  // may be null: nothing is remembered
  base::DiagnosticLog log;
};

// Only the service's own pages (https, allowed host, default port) are asked; anything else, the
// page's Web Notification API and every other kind are denied without a prompt. A remembered
// denial of any asked kind denies; remembered approvals of all of them allow. Logged as
// "PERMISSION <kinds> <Allow|Deny> <asked|remembered|refused> url=<log form of the page>".
std::function<void(const PermissionRequest&, PermissionAnswer)> make_permission_handler(
    PermissionContext context);

}  // namespace zel::window
