// Verification of minisign signatures (https://jedisct1.github.io/minisign/) for update packages.
// Only the pre-hashed mode is accepted: Ed25519 over the BLAKE2b-512 digest of the package, so a package can
// be checked while it streams in without holding it in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/result.hpp"

namespace zel::updater {

inline constexpr std::string_view kSignatureDecodeFailed =
    "failed to decode base64 signature: the `signature` field must contain the contents of the .sig file "
    "produced by the release build, as a string";
inline constexpr std::string_view kSignatureVerificationFailed = "The signature verification failed";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `file_b64` is the Base64 of a whole minisign public-key file (comment line and key line).
Result<PublicKey> parse_public_key(std::string_view file_b64);

// Checks what does not depend on the package bytes before anything is downloaded: the signature file's
// form, the key identifier, the mode, the global signature over the trusted comment and the signed version.
// The package is then fed in pieces and finish() verifies the signature over its digest.
class PackageVerifier {
 public:
  static Result<PackageVerifier> create(std::string_view signature_file_b64, std::string_view pubkey_file_b64,
                                        std::string_view announced_version, bool require_signed_version);

  void update(std::string_view piece);
  Result<void> finish();

 private:
  PackageVerifier() = default;

  PublicKey key_;
  std::array<std::uint8_t, crypto_sign_BYTES> signature_{};
  crypto_generichash_state hash_{};
};

// One-shot form of PackageVerifier.
Result<void> verify_minisign(std::string_view data, std::string_view signature_file_b64,
                             std::string_view pubkey_file_b64, std::string_view announced_version,
                             bool require_signed_version);

}  // namespace zel::updater
