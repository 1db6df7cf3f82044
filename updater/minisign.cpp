/*
 * Checks minisign signatures of update packages with libsodium, in two stages.
 * PackageVerifier::create() decodes the key and signature files and settles what can be judged
 * without the package: key id, algorithm, the signature over the comment, and the version named
 * there. The package then goes through update() piece by piece into a running hash, and finish()
 * checks the signature against the digest. Until finish() has succeeded, nothing is known about
 * the package bytes themselves. verify_minisign() runs the same steps for data already in memory.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "updater/semver.hpp"

namespace zel::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The space belongs to the prefix: what follows it is the exact text the global signature covers,
// so a stray leading space would make verification fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kNotASignatureFile =
    "the `signature` field does not hold a minisign signature file: it must contain the contents of the .sig "
    "file produced by the release build, as a string";
constexpr std::size_t kDigestBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

// Decodes padded standard base64. Characters in `ignore` are skipped; with nullptr a single space
// or line break makes the decode fail. No end pointer is passed, so text left over after the
// base64 is an error too.
std::optional<std::string> base64_decode(std::string_view text, const char* ignore) {
  // Room for the largest possible result, rounded up: 100 characters reserve 78 bytes, while a
  // 74-byte record fills 74 of them. The resize below cuts the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        ignore, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The lines are views into `text`, which must outlive them. Empty lines in the middle are kept, so
// positions hold, but a final line break adds no line: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return lines;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct SignatureFile {
  std::string algorithm;  // "ED" pre-hashed, "Ed" legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Expects base64 around a four-line text: untrusted comment, signature record, trusted comment,
// global signature. The outer layer may be wrapped with whitespace, the inner ones may not. Lines
// after the fourth are ignored.
Result<SignatureFile> parse_signature_file(std::string_view file_b64) {
  auto text = base64_decode(file_b64, " \t\r\n");
  if (!text) return fail(std::string(kSignatureDecodeFailed));
  auto lines = split_lines(*text);
  if (lines.size() < 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return fail(std::string(kNotASignatureFile));
  }
  auto record = base64_decode(lines[1], nullptr);
  auto global = base64_decode(lines[3], nullptr);
  SignatureFile sig;
  // The exact size check makes the fixed-offset copies below stay in bounds. The record is 74
  // bytes: algorithm in 0-1, key id in 2-9, signature in 10-73.
  if (!record || record->size() != 2 + sig.key_id.size() + sig.signature.size() || !global ||
      global->size() != sig.global_signature.size()) {
    return fail(std::string(kNotASignatureFile));
  }
  sig.algorithm = record->substr(0, 2);
  std::copy_n(record->begin() + 2, sig.key_id.size(), sig.key_id.begin());
  std::copy_n(record->begin() + 2 + static_cast<std::ptrdiff_t>(sig.key_id.size()), sig.signature.size(),
              sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

// The value of the tab-separated "version:" field of a trusted comment.
std::optional<std::string_view> signed_version(std::string_view comment) {
  // The first matching field wins. "timestamp:1\tversion: 1.2.3" fails on its first field, drops
  // it with the tab, then yields "1.2.3". A field with nothing after the colon yields an empty
  // text, not nullopt, so it counts as a version that is present.
  constexpr std::string_view kField = "version:";
  while (true) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.substr(0, kField.size()) == kField) {
      field.remove_prefix(kField.size());
      while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
      while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
      return field;
    }
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

// Compares as semantic versions when both sides parse; if either does not, the texts must be
// identical.
bool same_version(std::string_view a, std::string_view b) {
  a = strip_v(a);
  b = strip_v(b);
  auto sa = parse_semver(a);
  auto sb = parse_semver(b);
  if (sa && sb) return compare(*sa, *sb) == std::strong_ordering::equal;
  return a == b;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_b64) {
  constexpr std::string_view kInvalid = "the configured updater public key is not a minisign public key";
  auto text = base64_decode(file_b64, " \t\r\n");
  if (!text) return fail(std::string(kInvalid));
  auto lines = split_lines(*text);
  // The key line is the first line that is not a comment.
  std::optional<std::string> record;
  for (auto line : lines) {
    if (line.empty() || line.substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) continue;
    record = base64_decode(line, nullptr);
    // Stops even when the decode failed: later lines are not tried as a key.
    break;
  }
  PublicKey key;
  // The key record is 42 bytes: "Ed", 8 bytes of key id, 32 of key. The key is marked "Ed" even
  // when its signatures are the pre-hashed "ED" kind.
  if (!record || record->size() != 2 + key.key_id.size() + key.key.size() || record->substr(0, 2) != "Ed") {
    return fail(std::string(kInvalid));
  }
  std::copy_n(record->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(record->begin() + 2 + static_cast<std::ptrdiff_t>(key.key_id.size()), key.key.size(),
              key.key.begin());
  return key;
}

Result<PackageVerifier> PackageVerifier::create(std::string_view signature_file_b64,
                                                std::string_view pubkey_file_b64,
                                                std::string_view announced_version,
                                                bool require_signed_version) {
  // A repeated call returns 1, which is no failure, so each verifier can call it.
  if (sodium_init() < 0) return fail("the cryptography library could not be initialised");
  auto key = parse_public_key(pubkey_file_b64);
  if (!key) return fail(key.error());
  auto sig = parse_signature_file(signature_file_b64);
  if (!sig) return fail(sig.error());
  // Gives a clear message for a mismatched key. An equal id proves nothing by itself; the
  // signature checks do that.
  if (sig.value().key_id != key.value().key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  // A legacy signature covers the package itself rather than its hash, so it cannot be checked
  // from a digest built up piece by piece.
  if (sig.value().algorithm == "Ed") return fail("StreamVerifier only supports non-legacy mode signatures");
  if (sig.value().algorithm != "ED") return fail(std::string(kNotASignatureFile));

  // The global signature covers the signature and the trusted comment; only then is the comment trusted.
  const std::string& comment = sig.value().trusted_comment;
  // The signed message is the 64 raw signature bytes followed directly by the comment text,
  // without its prefix.
  std::string global_message(sig.value().signature.begin(), sig.value().signature.end());
  global_message += comment;
  if (crypto_sign_verify_detached(sig.value().global_signature.data(), bytes(global_message),
                                  global_message.size(), key.value().key.data()) != 0) {
    return fail(std::string(kSignatureVerificationFailed));
  }

  // Must come after the check above, since the version is read from the comment. A version that is
  // present has to match even when `require_signed_version` is false; the flag decides only
  // whether it may be missing.
  if (auto signed_for = signed_version(comment)) {
    if (!same_version(*signed_for, announced_version)) {
      return fail(
          "The update was signed for version " + std::string(*signed_for) +
          " but the update endpoint announced version " + std::string(announced_version) +
          ". The endpoint response may have been tampered with to force installing a different release.");
    }
  } else if (require_signed_version) {
    return fail(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }

  PackageVerifier verifier;
  verifier.key_ = key.value();
  verifier.signature_ = sig.value().signature;
  // Unkeyed, and with the same output length as in finish(): BLAKE2b mixes the length into its
  // state, so a different one would give another digest, not a shortened one.
  crypto_generichash_init(&verifier.hash_, nullptr, 0, kDigestBytes);
  return verifier;
}

// Pieces may be cut anywhere but must come in order: "ab" then "c" hashes as "abc".
void PackageVerifier::update(std::string_view piece) {
  crypto_generichash_update(&hash_, bytes(piece), piece.size());
}

// Call once, after the last piece: finalising uses up the hash state, so a verifier serves one
// package.
Result<void> PackageVerifier::finish() {
  std::array<unsigned char, kDigestBytes> digest{};
  crypto_generichash_final(&hash_, digest.data(), digest.size());
  if (crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), key_.key.data()) != 0) {
    return fail(std::string(kSignatureVerificationFailed));
  }
  return {};
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_file_b64,
                             std::string_view pubkey_file_b64, std::string_view announced_version,
                             bool require_signed_version) {
  auto verifier =
      PackageVerifier::create(signature_file_b64, pubkey_file_b64, announced_version, require_signed_version);
  if (!verifier) return fail(verifier.error());
  verifier.value().update(data);
  return verifier.value().finish();
}

}  // namespace zel::updater
