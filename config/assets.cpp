/*
 * Finds a packaged file by exact path, decompresses it with Brotli and pairs it with its page
 * policy; it also forms the addresses of packaged files. load_asset keeps no result, so each call
 * decompresses anew.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include "config/app_config.hpp"
#include "zel/build_settings.hpp"

namespace zel::config {

namespace {

std::optional<std::string> decompress(std::span<const unsigned char> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const uint8_t* next_in = packed.data();
  size_t avail_in = packed.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass offers an empty 16384-byte buffer and appends what was produced, so a 40000-byte
  // file takes three passes, the last adding 7232 bytes.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[16384];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  // Freed before the result is judged, so failure does not leak the state. All input was offered
  // at once, so a request for more means truncated data and yields nothing.
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// Adds the recorded hash sources to the script-src directive of the policy.
std::string policy_with_hashes(std::string_view policy, std::string_view hashes) {
  std::string out(policy);
  const std::string directive = "script-src";
  size_t at = out.find(directive);
  if (at == std::string::npos) return out + "; script-src " + std::string(hashes);
  // The hashes go in just before the semicolon that closes the directive: "script-src 'self';
  // style-src 'self'" gets them after the first 'self'. A directive that ends the policy has no
  // semicolon, and they go at the end.
  size_t end = out.find(';', at);
  if (end == std::string::npos) end = out.size();
  out.insert(end, " " + std::string(hashes));
  return out;
}

}  // namespace

std::optional<Asset> load_asset(std::string_view path) {
  for (const PackedAsset& packed : packed_assets()) {
    if (packed.path != path) continue;
    auto body = decompress(packed.brotli);
    // A damaged entry looks the same to the caller as an unknown path.
    if (!body) return std::nullopt;
    const AppConfig& cfg = app_config();
    std::string csp = path == "/index.html" ? policy_with_hashes(cfg.security.csp, boot_script_hash_source())
                                            : std::string(cfg.security.csp);
    return Asset{std::move(*body), packed.mime, std::move(csp)};
  }
  return std::nullopt;
}

std::string asset_origin() { return std::string(build::kAssetScheme) + "://localhost"; }

std::string asset_address(std::string_view path) {
  if (path.starts_with("/")) path.remove_prefix(1);
  return asset_origin() + "/" + std::string(path);
}

std::string boot_page_address() { return asset_address("index.html"); }

}  // namespace zel::config
