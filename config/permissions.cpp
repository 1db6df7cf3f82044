#include "config/permissions.hpp"

#include <algorithm>
#include <optional>

#include "url/url.hpp"
#include "zel/build_settings.hpp"

namespace zel::config {

namespace {

// The commands a service page may call on this desktop build. The mobile permission sets of the
// configuration record grant the push and store-update commands; they are not part of this build,
// so those commands have no row and are refused. Only the opener row carries a scope.
constexpr std::string_view kGranted[] = {
    "plugin:zel-app|autostart_set",
    "plugin:zel-app|autostart_status",
    "plugin:zel-app|focus_window",
    "plugin:zel-app|notify_desktop",
    "plugin:zel-app|open_notification_settings",
    "plugin:zel-app|permission_status",
    "plugin:zel-app|request_notification_permission",
    "plugin:zel-app|set_badge",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
};

constexpr std::string_view kScopedOpener = "plugin:opener|open_url";

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_matches(p, text); });
}

// The "url" pattern of an opener scope value; values of another shape match nothing.
std::optional<std::string> scope_url(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("url");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<GrantRow> make_grant_table(std::string_view production_host, std::string_view staging_host) {
  std::vector<GrantRow> table;
  for (std::string_view command : kGranted) {
    GrantRow row{std::string(command), {}};
    for (std::string_view host : {production_host, staging_host}) {
      std::string origin = "https://" + std::string(host);
      std::optional<url::Url> origin_url = url::parse(origin);
      Grant grant{std::move(origin), {"main"}, {}, std::nullopt, std::move(origin_url)};
      if (command == kScopedOpener) grant.scope = Scope{{nlohmann::json{{"url", "https://*"}}}, {}};
      row.grants.push_back(std::move(grant));
    }
    table.push_back(std::move(row));
  }
  return table;
}

const std::vector<GrantRow>& grant_table() {
  static const std::vector<GrantRow> table = make_grant_table(build::kProductionHost, build::kStagingHost);
  return table;
}

const Grant* admit(const std::vector<GrantRow>& table, std::string_view command, const Caller& caller) {
  const std::optional<url::Url> address = url::parse(caller.url);
  // An address that does not parse matches no origin.
  if (!address) return nullptr;
  return admit(table, command, *address, caller.window, caller.webview);
}

const Grant* admit(const std::vector<GrantRow>& table, std::string_view command, const url::Url& address,
                   std::string_view window, std::string_view webview) {
  auto row =
      std::find_if(table.begin(), table.end(), [&](const GrantRow& r) { return r.command == command; });
  if (row == table.end()) return nullptr;
  for (const Grant& grant : row->grants) {
    bool in_window = matches_any(grant.windows, window) || matches_any(grant.webviews, webview);
    if (in_window && grant.origin_url && origin_matches(*grant.origin_url, address)) return &grant;
  }
  return nullptr;
}

bool origin_matches(std::string_view pattern, std::string_view address) {
  const std::optional<url::Url> want = url::parse(pattern);
  const std::optional<url::Url> got = url::parse(address);
  return want && got && origin_matches(*want, *got);
}

bool origin_matches(const url::Url& pattern, const url::Url& address) {
  if (!pattern.has_host() || !address.has_host()) return false;
  // The scheme itself, not the origin: a blob: or a sandboxed page is not the service page.
  // An absent port means the default one, as it does in the address's own serialisation.
  return address.scheme() == pattern.scheme() && address.host_info()->text == pattern.host_info()->text &&
         address.port_number() == pattern.port_number();
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, no recursion on hostile input.
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p, star_t;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star_p) {
      p = *star_p + 1;
      t = ++*star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_in_scope(const Scope& scope, std::string_view address, std::string* opened) {
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return false;
  // Patterns see the canonical serialisation, so "HTTPS://Example.com" and "https://example.com/"
  // are the same address and a pattern cannot be dodged by spelling.
  const std::string href = parsed->href();
  auto matches = [&](const nlohmann::json& value) {
    std::optional<std::string> pattern = scope_url(value);
    return pattern && glob_matches(*pattern, href);
  };
  if (std::none_of(scope.allow.begin(), scope.allow.end(), matches)) return false;
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  if (opened != nullptr) *opened = href;
  return true;
}

}  // namespace zel::config
