// Signatures are made by the real minisign tool at test time, with the committed test-only key.
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zel::updater {
namespace {

using namespace zel::updater::test;

// The expected messages are compared in full, so a change of wording in the verifier has to be
// repeated here.
constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
constexpr const char* kLegacy = "StreamVerifier only supports non-legacy mode signatures";
constexpr const char* kNoVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// Base64 turns four characters into at most three bytes, so a buffer as long as the input is large
// enough; it is cut to the decoded length afterwards.
std::string decode64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                    &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// The package exists twice with the same bytes: as a file, which the signing tool reads, and as
// kPackage, which is handed to the verifier. scratch_ is declared first because package_ is built
// from it.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(package_, kPackage); }

  // Returns the signature file as one Base64 text, the form verify_minisign takes. Tests that
  // alter single lines decode it, edit it and encode it again.
  std::string sign(const std::string& comment, bool legacy = false) const {
    return key_.sign(package_, comment, legacy);
  }

  static constexpr std::string_view kPackage = "a package body\n\x00\x01\x02 with binary bytes";
  Scratch scratch_;
  fs::path package_ = scratch_ / "zel.tar.gz";
  KeyPair key_ = fixture_key();
};

// Versions match when they differ only in a leading "v", on either side, or in build metadata such
// as "+build.1". "nightly-7" is not a semantic version and is accepted because both texts are
// equal.
TEST_F(MinisignTest, AcceptsAPrehashedSignatureForTheAnnouncedVersion) {
  struct Case {
    const char* signed_for;
    const char* announced;
  } cases[] = {{"0.4.2", "0.4.2"},
               {"v0.4.2", "0.4.2"},
               {"0.4.2", "v0.4.2"},
               {"0.4.2+build.1", "0.4.2"},
               {"nightly-7", "nightly-7"}};
  for (const auto& c : cases) {
    const std::string sig = sign(comment_for(c.signed_for));
    auto r = verify_minisign(kPackage, sig, key_.pub_b64(), c.announced, true);
    EXPECT_TRUE(r) << c.signed_for << " / " << c.announced << ": " << r.error();
  }
}

TEST_F(MinisignTest, StreamedPiecesVerifyLikeTheWhole) {
  // The signature and key are parsed here, before any package data arrives, so a malformed one is
  // refused early. The verdict on the data comes only from finish().
  auto verifier = PackageVerifier::create(sign(comment_for("0.4.2")), key_.pub_b64(), "0.4.2", true);
  ASSERT_TRUE(verifier) << verifier.error();
  verifier.value().update(kPackage.substr(0, 3));
  // The pieces cover characters 0 to 2, 3 to 12 and the rest, without gap or overlap; their uneven
  // sizes must not influence the result.
  verifier.value().update(kPackage.substr(3, 10));
  verifier.value().update(kPackage.substr(13));
  auto r = verifier.value().finish();
  EXPECT_TRUE(r) << r.error();
}

// Each case changes one thing about an otherwise valid release and expects the message that
// belongs to it, so a refusal for some other reason fails the test.
TEST_F(MinisignTest, RefusesWhatTheReleaseBuildDidNotSign) {
  const KeyPair other = generate_key(scratch_.path());
  const std::string good = sign(comment_for("0.4.2"));
  const std::string good_text = decode64(good);

  // The trusted comment changed after signing: only the global signature can tell.
  std::string forged_comment = good_text;
  // 13 is the length of "version:0.4.2"; the replacement is equally long, so the rest of the file
  // keeps its position.
  forged_comment.replace(forged_comment.find("version:0.4.2"), 13, "version:0.4.3");
  std::string forged_global = good_text;
  // The search starts before the final newline and so finds the one that ends the third line; the
  // next character is the first of the global signature.
  const auto global_at = forged_global.rfind('\n', forged_global.size() - 2) + 1;
  // Puts in a different Base64 letter whatever was there, so the line still decodes and only the
  // check of the signature can fail.
  forged_global[global_at] = forged_global[global_at] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    // The case with the changed trusted comment announces 0.4.3 as well. The versions then agree,
    // which leaves the global signature as the only ground for refusal.
    const char* announced;
    // This flag decides only whether a version may be missing. A version that is present and
    // differs is refused with either setting, as the two cases with 0.4.3 show.
    bool require_version;
    std::string error;
  } cases[] = {
      {"signed with another key", std::string(kPackage), other.sign(package_, comment_for("0.4.2")), "0.4.2",
       true, kDifferentKey},
      {"package changed after signing", std::string(kPackage) + "!", good, "0.4.2", true,
       std::string(kSignatureVerificationFailed)},
      {"package truncated", std::string(kPackage.substr(1)), good, "0.4.2", true,
       std::string(kSignatureVerificationFailed)},
      {"trusted comment changed", std::string(kPackage), base64(forged_comment), "0.4.3", true,
       std::string(kSignatureVerificationFailed)},
      {"global signature changed", std::string(kPackage), base64(forged_global), "0.4.2", true,
       std::string(kSignatureVerificationFailed)},
      {"legacy mode", std::string(kPackage), sign(comment_for("0.4.2"), true), "0.4.2", true, kLegacy},
      {"no version in the trusted comment", std::string(kPackage), sign("timestamp:1\tfile:zel.tar.gz"),
       "0.4.2", true, kNoVersion},
      {"minisign's default trusted comment", std::string(kPackage),
       sign("timestamp:1\tfile:zel.tar.gz\thashed"), "0.4.2", true, kNoVersion},
      {"version only as part of another field", std::string(kPackage), sign("release-version:0.4.2"), "0.4.2",
       true, kNoVersion},
      {"signed for another version", std::string(kPackage), sign(comment_for("0.4.3")), "0.4.2", true,
       "The update was signed for version 0.4.3 but the update endpoint announced version 0.4.2. The "
       "endpoint "
       "response may have been tampered with to force installing a different release."},
      {"another version, version not required", std::string(kPackage), sign(comment_for("0.4.3")), "0.4.2",
       false,
       "The update was signed for version 0.4.3 but the update endpoint announced version 0.4.2. The "
       "endpoint "
       "response may have been tampered with to force installing a different release."},
      {"not Base64", std::string(kPackage), "not base64!", "0.4.2", true,
       std::string(kSignatureDecodeFailed)},
      {"the signature file itself instead of its Base64", std::string(kPackage), good_text, "0.4.2", true,
       std::string(kSignatureDecodeFailed)},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.data, c.signature, key_.pub_b64(), c.announced, c.require_version);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST_F(MinisignTest, MissingVersionIsAcceptedOnlyWhenNotRequired) {
  const std::string sig = sign("timestamp:1\tfile:zel.tar.gz");
  EXPECT_TRUE(verify_minisign(kPackage, sig, key_.pub_b64(), "0.4.2", false));
  EXPECT_FALSE(verify_minisign(kPackage, sig, key_.pub_b64(), "0.4.2", true));
}

TEST_F(MinisignTest, RefusesMalformedSignatureFilesAndKeys) {
  const std::string good = sign(comment_for("0.4.2"));
  // Splits at '\n' and relies on the text ending with one: without it, npos + 1 would set start
  // back to 0 and the loop would not end.
  auto lines_of = [&](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  };
  const auto lines = lines_of(decode64(good));
  // The lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. The code below indexes up to 3, so it must not run with fewer.
  ASSERT_EQ(lines.size(), 4u);
  // Missing lines, a signature that is too short and a wrong comment prefix. Removing four Base64
  // characters takes away exactly three bytes, so that line still decodes but has the wrong
  // length.
  const std::string not_a_signature_file[] = {
      base64("hello"),
      base64(lines[1] + "\n"),  // the signature line alone
      base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"),
      base64(lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3] + "\n"),
      base64(lines[0] + "\n" + lines[1] + "\n" + "untrusted comment: x" + "\n" + lines[3] + "\n"),
  };
  for (const auto& sig : not_a_signature_file) {
    auto r = verify_minisign(kPackage, sig, key_.pub_b64(), "0.4.2", true);
    ASSERT_FALSE(r) << decode64(sig);
    // The message is searched for its key phrase only, as the text around it is not fixed by this
    // test.
    EXPECT_NE(r.error().find("must contain the contents of the .sig file"), std::string::npos) << r.error();
  }

  // A signature file with CRLF line ends and a wrapped Base64 text is still the same file.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  std::string wrapped = base64(crlf);
  // The break is placed inside the text, so trimming the ends would not be enough to read it.
  wrapped.insert(40, "\n");
  EXPECT_TRUE(verify_minisign(kPackage, wrapped, key_.pub_b64(), "0.4.2", true));

  // The last entry is the secret key file, which has a similar form to a public one but must not
  // be taken for it.
  const std::string bad_keys[] = {"", "not base64!", base64("untrusted comment: x\n"),
                                  base64(read_file(key_.secret))};
  for (const auto& k : bad_keys) {
    auto r = verify_minisign(kPackage, good, k, "0.4.2", true);
    ASSERT_FALSE(r);
    // The signature is valid throughout, so the key alone causes the refusal, and all of these
    // keys give the same message.
    EXPECT_EQ(r.error(), "the configured updater public key is not a minisign public key");
  }
}

}  // namespace
}  // namespace zel::updater
