// The grant table: which page, in which window, may call which command, and the opener's scope.
//
// Fixed when the client is built. Only the service's own https pages in the window "main" are
// granted anything; the packaged boot page, other origins and other windows get nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace zel::config {

// Values a scoped command may act on. An opener value is {"url": pattern} with "*" as wildcard.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Grant {
  // Origin pattern in URL Pattern constructor-string form, scheme and host only ("https://host").
  std::string origin;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  std::optional<Scope> scope;
  // `origin` parsed, by make_grant_table, so that a call costs no parse of it; a grant without it
  // admits nothing.
  std::optional<url::Url> origin_url;
};

struct GrantRow {
  std::string command;  // "plugin:<group>|<command>"
  std::vector<Grant> grants;
};

// What the engine reports about the page that made a call.
struct Caller {
  std::string url;  // the calling page's address
  std::string window;
  std::string webview;
};

// The resolved table for these two service hosts.
std::vector<GrantRow> make_grant_table(std::string_view production_host, std::string_view staging_host);
// The table of this build (its production and staging hosts).
const std::vector<GrantRow>& grant_table();

// The grant that admits `caller` to `command`, or null: no row, or no grant matches.
const Grant* admit(const std::vector<GrantRow>& table, std::string_view command, const Caller& caller);
// The same for a caller whose address is parsed already.
const Grant* admit(const std::vector<GrantRow>& table, std::string_view command, const url::Url& address,
                   std::string_view window, std::string_view webview);

// An origin pattern names scheme and host; it matches every path of that origin, and only its
// default port. Addresses that do not parse match nothing.
bool origin_matches(std::string_view pattern, std::string_view address);
bool origin_matches(const url::Url& pattern, const url::Url& address);

// "*" stands for any run of characters, "?" for one; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether an opener scope lets `address` be opened: it must be an absolute URL whose serialisation
// matches an allowed pattern and no denied one. `opened` receives that serialisation.
bool url_in_scope(const Scope& scope, std::string_view address, std::string* opened = nullptr);

}  // namespace zel::config
