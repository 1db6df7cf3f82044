/*
 * Pins the built-in application settings and the offline assets to expected values, so changing
 * one of them means changing it here too. The Config tests read sections of the object
 * app_config() returns. The Assets tests compare load_asset() with the source tree and tie
 * boot_script_hash_source() to the bytes of boot.js. That hash then reappears in the policy
 * expected for index.html, while the stylesheet and the script carry the plain policy that the
 * security section holds.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "support/scratch.hpp"
#include "zel/build_settings.hpp"

namespace {

using zel::config::app_config;
using zel::config::load_asset;

// The argument must not start with a slash: joining an absolute path would drop ZEL_SOURCE_DIR.
std::string read_source(const std::string& relative) {
  return zel::test::read_text(std::filesystem::path(ZEL_SOURCE_DIR) / relative);
}

const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src https: http://127.0.0.1:* http://localhost:*";

TEST(Config, IdentityAndPackage) {
  const auto& c = app_config();
  EXPECT_EQ(c.identity.product_name, "ZEL");
  EXPECT_EQ(c.identity.executable, "zelora");
  EXPECT_EQ(c.identity.version, "0.4.1");
  EXPECT_EQ(c.identity.identifier, "com.zelora.app");
  // The installed desktop entry, D-Bus service and icons carry the build's name for it.
  EXPECT_EQ(c.identity.identifier, zel::build::kIdentifier);
  EXPECT_EQ(c.package.description, "ZEL native app");
  EXPECT_EQ(c.package.name, "zelora");
  EXPECT_TRUE(c.package.authors.empty());
}

TEST(Config, MainWindowEntry) {
  const auto& c = app_config();
  // Has to end the test on failure, since front() on an empty list is undefined.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.url_kind, zel::config::WindowUrlKind::External);
  EXPECT_EQ(w.url, std::string("https://") + zel::build::kProductionHost + "/inbox");
  EXPECT_EQ(w.title, "ZEL");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.visible && w.focus && w.resizable && w.closable && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar ||
               w.incognito);
}

TEST(Config, PagePolicyAndPermissionSets) {
  const auto& s = app_config().security;
  EXPECT_EQ(s.csp, kPolicy);
  // Guards the literal itself: 20 + 19 + 34 + 22 characters for the first four directives with
  // their separators and 56 for connect-src make 151.
  EXPECT_EQ(s.csp.size(), 151u);
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  // Vector equality compares order too, so reordering the sets fails just as adding or dropping
  // one does.
  const std::vector<std::string_view> sets = {
      "remote-zelora",         "remote-desktop-update", "remote-android-update",
      "remote-desktop-notify", "remote-android-notify", "remote-android-opener",
      "remote-android-push",   "remote-ios-opener",     "remote-ios-push"};
  EXPECT_EQ(s.capabilities, sets);
}

TEST(Config, UpdaterSection) {
  const auto& u = app_config().updater;
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_EQ(u.endpoints.front(), std::string("https://") + zel::build::kUpdateHost + "/app/manifest.json");
  EXPECT_TRUE(u.require_signed_version);
}

TEST(Assets, ScriptHashIsTheShippedBootScript) {
  // libsodium answers 0 when it initialises now and 1 when it already was; only a negative value
  // is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::string script = read_source("offline/boot.js");
  // Empty input has a valid SHA-256 digest as well, so the read is checked before hashing.
  ASSERT_FALSE(script.empty());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // 32 digest bytes become 44 base64 characters, the last one padding; the macro also counts the
  // terminating zero.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // The single quotes belong to the CSP hash expression. An edit to boot.js, even of white space,
  // changes the digest.
  EXPECT_EQ(zel::config::boot_script_hash_source(), "'sha256-" + std::string(b64) + "'");
  EXPECT_EQ(std::string(b64).size(), 44u);
}

TEST(Assets, ServedDecompressedWithTheirPolicy) {
  const std::string hash(zel::config::boot_script_hash_source());
  struct Case {
    const char* path;
    const char* file;
    const char* mime_prefix;
    bool with_hash;
  };
  for (const Case& c : {Case{"/index.html", "offline/index.html", "text/html", true},
                        Case{"/boot.css", "offline/boot.css", "text/css", false},
                        Case{"/boot.js", "offline/boot.js", "text/javascript", false}}) {
    SCOPED_TRACE(c.path);
    auto asset = load_asset(c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->body, read_source(c.file));
    // Only the start is compared, so a parameter such as a charset may follow the type.
    EXPECT_TRUE(asset->mime.starts_with(c.mime_prefix));
    if (c.with_hash) {
      // The hash sits inside script-src, after 'self' and before the semicolon; the rest equals
      // kPolicy.
      EXPECT_EQ(asset->csp, "default-src 'self'; script-src 'self' " + hash +
                                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                "connect-src https: http://127.0.0.1:* http://localhost:*");
    } else {
      EXPECT_EQ(asset->csp, kPolicy);
    }
  }
}

TEST(Assets, UnknownPathsAreRefused) {
  // Lookup is by exact name: a shortened name, a missing leading slash, other letter case, a
  // trailing slash and a dot-dot segment each miss, and neither "/" nor the empty path falls back
  // to index.html.
  for (const char* path : {"/", "", "/index.htm", "index.html", "/INDEX.HTML", "/boot.js/", "/../boot.js"}) {
    EXPECT_FALSE(load_asset(path).has_value()) << path;
  }
}

}  // namespace
