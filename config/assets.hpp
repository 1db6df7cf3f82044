// The packaged boot page, compressed at build time and served from memory by the asset scheme.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel::config {

struct PackedAsset {
  std::string_view path;  // "/index.html"
  std::span<const unsigned char> brotli;
  std::string_view mime;
};

// Generated at build time from offline/.
std::span<const PackedAsset> packed_assets();
// "'sha256-<Base64>'" of boot.js exactly as packaged; admitted by the policy of "/index.html".
std::string_view boot_script_hash_source();

struct Asset {
  std::string body;
  std::string_view mime;
  std::string csp;  // the page policy, with the hash sources recorded for this path
};

// Where the asset scheme serves the packaged files: "<asset scheme>://localhost".
std::string asset_origin();
// The address of a packaged file ("index.html" or "/index.html").
std::string asset_address(std::string_view path);
// The boot page the main window starts on.
std::string boot_page_address();

// Decompressed asset for a URL path, or nothing when the table has no such path.
std::optional<Asset> load_asset(std::string_view path);

}  // namespace zel::config
