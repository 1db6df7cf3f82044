// The target address: the service page the boot page forwards to, checked before any window exists.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "url/url.hpp"

namespace zel::window {

inline constexpr const char* kInvalidUrl = "invalid URL";
inline constexpr const char* kOriginNotAllowed = "origin not allowed";

// Removes leading and trailing Unicode White_Space from UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// The override (when present and not blank) or the default, checked against the allowed hosts: https,
// exact host, no port, no user info. Errors are kInvalidUrl or kOriginNotAllowed. On the staging host
// a non-empty bypass token adds the two access parameters.
Result<url::Url> resolve_target(const std::optional<std::string>& override_text, std::string_view default_url,
                                std::span<const std::string> allowed_hosts,
                                const std::optional<std::string>& bypass_token);

}  // namespace zel::window
