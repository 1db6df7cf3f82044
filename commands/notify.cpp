/*
 * Decides whether a notification's link is a plain path inside the service, and supplies the fixed
 * permission answer.
 */
#include "commands/notify.hpp"

#include "base/text.hpp"

#include <cstdint>
#include <optional>

namespace zel::commands {

bool href_acceptable(std::string_view href) {
  if (href.empty() || href.size() > kHrefMaxBytes) return false;
  if (href[0] != '/' || href.starts_with("//")) return false;
  if (href.find('\\') != std::string_view::npos || href.find("://") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < href.size();) {
    // next_scalar moves i past the character it decodes, so the loop header needs no increment.
    std::optional<std::uint32_t> cp = base::next_scalar(href, i);
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
  }
  return true;
}

nlohmann::json permission_answer() { return nlohmann::json{{"notifications", "unknown"}}; }

}  // namespace zel::commands
