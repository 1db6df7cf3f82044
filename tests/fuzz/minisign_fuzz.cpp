// Fuzz target for the minisign public-key and signature files that guard updates.
//
// The first byte picks what the rest means; the rest is split at 0xFF bytes (never in UTF-8 text).
//  - Even: "trusted comment\xFFversion\xFFpackage\xFFuntrusted comment". This target signs the
//    package with its own key, as the release build would, and the package must then verify; one
//    byte more, or another announced version, must not.
//  - Odd: "public-key file\xFFsignature file\xFFversion\xFFpackage", the files as the endpoint and
//    the build give them (Base64 of the file when bit 1 of the first byte is set, the file's text
//    otherwise, which this target encodes). Whatever verifies must stop verifying when the package
//    changes, and a key that parses must read back the same from a key file written afresh.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.hpp"

namespace {

namespace u = zel::updater;

[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const auto cut = text.find('\xFF');
    if (cut == std::string_view::npos) break;
    parts.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  parts.push_back(text);
  parts.resize(count);
  return parts;
}

std::string without(std::string_view text, std::string_view drop) {
  std::string out;
  for (char c : text) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id = "\x17\x7b\xff\xe5\x31\x1e\x3d\xde";

  Signer() {
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5a);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }

  std::string public_key_file() const {
    const std::string record = "Ed" + key_id + std::string(pk.begin(), pk.end());
    return base64("untrusted comment: minisign public key\n" + base64(record) + "\n");
  }

  std::string sign(std::string_view package, std::string_view untrusted, std::string_view trusted) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    const std::string sig_text(sig.begin(), sig.end());
    const std::string global_message = sig_text + std::string(trusted);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                         sk.data());
    const std::string file = "untrusted comment: " + std::string(untrusted) + "\n" +
                             base64("ED" + key_id + sig_text) + "\ntrusted comment: " + std::string(trusted) +
                             "\n" + base64(std::string(global.begin(), global.end())) + "\n";
    return base64(file);
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

void check_public_key(std::string_view file_b64, std::string_view input) {
  const auto key = u::parse_public_key(file_b64);
  if (!key) return;
  const auto& k = key.value();
  const std::string record =
      "Ed" + std::string(k.key_id.begin(), k.key_id.end()) + std::string(k.key.begin(), k.key.end());
  const auto again = u::parse_public_key(base64("untrusted comment: again\n" + base64(record) + "\n"));
  if (!again || again.value().key_id != k.key_id || again.value().key != k.key)
    report("a key written afresh reads back differently", input, base64(record));
}

void signed_by_this_target(std::string_view rest, bool require_version, std::string_view input) {
  const auto parts = split(rest, 4);
  // A comment is one line; the version is one tab-separated field, written without blanks.
  const std::string version = without(parts[1], "\t\r\n ");
  const std::string trusted = "version:" + version + "\t" + without(parts[0], "\r\n");
  const std::string untrusted = without(parts[3], "\r\n");
  const std::string package(parts[2]);
  const Signer& s = signer();
  const std::string sig = s.sign(package, untrusted, trusted);
  const std::string pk = s.public_key_file();

  check_public_key(pk, input);
  const auto good = u::verify_minisign(package, sig, pk, version, require_version);
  if (!good) report("a correctly signed package does not verify", input, good.error());

  auto verifier = u::PackageVerifier::create(sig, pk, version, require_version);
  if (!verifier) report("the streaming verifier refuses a correct signature", input, verifier.error());
  const std::size_t half = package.size() / 2;
  verifier.value().update(std::string_view(package).substr(0, half));
  verifier.value().update(std::string_view(package).substr(half));
  if (const auto done = verifier.value().finish(); !done)
    report("a package fed in two pieces does not verify", input, done.error());

  if (u::verify_minisign(package + '\0', sig, pk, version, require_version))
    report("a longer package verifies", input, "");
  if (!package.empty() && u::verify_minisign(package.substr(1), sig, pk, version, require_version))
    report("a shorter package verifies", input, "");
  if (u::verify_minisign(package, sig, pk, "9" + version, require_version))
    report("another announced version verifies", input, "9" + version);
}

void given_files(std::string_view rest, bool encode, bool require_version, std::string_view input) {
  const auto parts = split(rest, 4);
  const std::string pk = encode ? base64(parts[0]) : std::string(parts[0]);
  const std::string sig = encode ? base64(parts[1]) : std::string(parts[1]);
  check_public_key(pk, input);
  const std::string package(parts[3]);
  for (const std::string& key : {pk, signer().public_key_file()}) {
    const auto result = u::verify_minisign(package, sig, key, parts[2], require_version);
    if (!result) {
      if (result.error().empty()) report("refusal without a reason", input, "");
      continue;
    }
    if (u::verify_minisign(package + '\0', sig, key, parts[2], require_version))
      report("a signature verifies for two different packages", input, "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (sodium_init() < 0) report("the cryptography library does not start", "", "");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto mode = static_cast<unsigned char>(input[0]);
  const std::string_view rest = input.substr(1);
  const bool require_version = (mode & 4) != 0;
  if ((mode & 1) == 0) {
    signed_by_this_target(rest, require_version, input);
  } else {
    given_files(rest, (mode & 2) == 0, require_version, input);
  }
  return 0;
}
