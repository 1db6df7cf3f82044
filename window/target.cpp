/*
 * Chooses the address to start with, checks it and returns it ready to load. A non-blank override
 * replaces the default, but both pass the same checks, and the bypass token is added only after
 * them.
 */
#include "window/target.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstdint>

namespace zel::window {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  // Reads the scalar at `i` and advances past it; a stray byte is one non-blank character.
  auto blank_at = [&](size_t& i) {
    auto c = base::next_scalar(text, i);
    if (!c) ++i;
    return c && is_white_space(*c);
  };
  // For "  a b " the first loop stops with start at 2 and the second leaves end at 5, giving "a
  // b". Blank text ends with both equal, so the result is empty.
  size_t start = 0;
  for (size_t i = 0; i < text.size() && blank_at(i);) start = i;
  size_t end = start;  // end of the last non-blank scalar
  for (size_t i = start; i < text.size();) {
    if (!blank_at(i)) end = i;
  }
  return std::string(text.substr(start, end - start));
}

Result<url::Url> resolve_target(const std::optional<std::string>& override_text, std::string_view default_url,
                                std::span<const std::string> allowed_hosts,
                                const std::optional<std::string>& bypass_token) {
  std::string candidate_text(default_url);
  // Only a missing or blank override falls back to the default; one that is malformed or not
  // allowed is an error.
  if (override_text) {
    std::string trimmed = trim_unicode_whitespace(*override_text);
    if (!trimmed.empty()) candidate_text = std::move(trimmed);
  }
  std::optional<url::Url> parsed = url::parse(candidate_text);
  if (!parsed) return fail(kInvalidUrl);
  url::Url target = std::move(*parsed);

  bool host_allowed = target.has_host() && std::find(allowed_hosts.begin(), allowed_hosts.end(),
                                                     target.hostname()) != allowed_hosts.end();
  if (!target.has_host() || target.scheme() != "https" || !host_allowed || target.port_number().has_value() ||
      target.has_credentials()) {
    return fail(kOriginNotAllowed);
  }
  // The size test guards the index. The token goes to the second allowed host alone, so the first
  // never receives it.
  if (allowed_hosts.size() > 1 && target.hostname() == allowed_hosts[1] && bypass_token &&
      !bypass_token->empty()) {
    url::append_query_pairs(
        target, {{"x-vercel-protection-bypass", *bypass_token}, {"x-vercel-set-bypass-cookie", "true"}});
  }
  return target;
}

}  // namespace zel::window
