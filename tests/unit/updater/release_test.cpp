/*
 * Follows a release description from JSON to a decision: parse_release checks its form,
 * evaluate_release compares its version with the current one and picks a package, and
 * select_package and parse_rfc3339 are also tested directly. Errors are divided between the
 * stages: a field of the wrong type fails in parsing with one general message, while an unreadable
 * date or a missing package is reported later with its cause. The tests need neither network nor
 * files.
 */
#include "updater/release.hpp"

#include <gtest/gtest.h>

namespace zel::updater {
namespace {

using nlohmann::json;

// Ordered from specific to general. The order is significant because the first key found in
// `platforms` decides the package.
const std::vector<std::string> kLinuxKeys = {"linux-x86_64-tar", "linux-x86_64"};

// A complete platform entry. The signature only has to be present, because choosing a package does
// not verify it.
json package(const char* url) { return {{"url", url}, {"signature", "c2ln"}}; }

// The profile determines both the system name and the package kind, so macOS gives "darwin" with
// "app" where Linux gives "linux" with "tar". In both lists the key with the kind comes before the
// one without.
TEST(TargetKeys, ProfileDecidesOsAndKind) {
  EXPECT_EQ(target_keys(zel::config::Profile::Linux, "x86_64"), kLinuxKeys);
  EXPECT_EQ(target_keys(zel::config::Profile::Macos, "x86_64"),
            (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
}

TEST(ParseRelease, RefusesDocumentsThatAreNotReleaseDescriptions) {
  // Covers documents that are no object, versions that are missing or incomplete such as "0.4",
  // and fields of the wrong type. A number as `pub_date` is refused here, whereas a text that is
  // no valid date passes this stage and is reported by evaluate_release.
  const json cases[] = {
      json::array(),
      json("0.4.2"),
      json::object(),
      {{"version", 42}},
      {{"version", "latest"}},
      {{"version", "0.4"}},
      {{"version", "0.4.2"}, {"notes", 5}},
      {{"version", "0.4.2"}, {"pub_date", 1714557600}},
      {{"version", "0.4.2"}, {"platforms", json::array()}},
      {{"version", "0.4.2"}, {"platforms", {{"linux-x86_64", "https://x"}}}},
      {{"version", "0.4.2"}, {"platforms", {{"linux-x86_64", {{"url", 1}}}}}},
      {{"version", "0.4.2"}, {"url", json::array()}},
  };
  for (const auto& doc : cases) {
    auto r = parse_release(doc);
    ASSERT_FALSE(r) << doc;
    // One message for all of them: at this stage the caller learns that the description is
    // unusable, not which field was wrong.
    EXPECT_EQ(r.error(), kFetchFailed) << doc;
  }
}

TEST(ParseRelease, AcceptsNameForVersionAndKeepsTheWholeDocument) {
  // `name` takes the place of a missing `version`, and its leading "v" is dropped. `extra` is
  // unknown to the parser and must survive in `raw`.
  const json doc = {
      {"name", "v0.5.0"}, {"notes", "n"}, {"pub_date", "2024-05-01T12:00:00Z"}, {"extra", {1, 2}}};
  auto r = parse_release(doc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().version, "0.5.0");
  EXPECT_EQ(r.value().notes, "n");
  EXPECT_EQ(r.value().pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(r.value().raw, doc);
}

// A JSON null has to be treated like a missing field, unlike the wrong types above, which make the
// whole document invalid.
TEST(ParseRelease, NullOptionalTextIsAbsent) {
  struct Case {
    json notes;
    json pub_date;
    std::optional<std::string> expected_notes;
    std::optional<std::string> expected_pub_date;
  } cases[] = {
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {"n", nullptr, "n", std::nullopt},
      {nullptr, "2024-05-01T12:00:00Z", std::nullopt, "2024-05-01T12:00:00Z"},
  };
  for (const auto& c : cases) {
    const json doc = {{"version", "0.4.2"},
                      {"notes", c.notes},
                      {"pub_date", c.pub_date},
                      {"url", "https://h/p"},
                      {"signature", "s"}};
    auto r = parse_release(doc);
    ASSERT_TRUE(r) << doc << ": " << r.error();
    EXPECT_EQ(r.value().notes, c.expected_notes) << doc;
    EXPECT_EQ(r.value().pub_date, c.expected_pub_date) << doc;
    // Only the parsed fields treat null as absent; `raw` still contains the null as it was
    // received.
    EXPECT_EQ(r.value().raw, doc);
    // Carried through to the offer because a null date must not be reported as an invalid one
    // there. 0.4.2 is newer than 0.4.1, so an update has to come out.
    auto offer = evaluate_release(r.value(), *parse_semver("0.4.1"), kLinuxKeys);
    ASSERT_TRUE(offer) << doc << ": " << offer.error();
    EXPECT_TRUE(offer.value().has_value()) << doc;
  }
}

// Versions are ordered as semantic versions. Against 0.4.1, build metadata adds nothing,
// "0.4.1-rc.9" is older as a pre-release of the same version, and "0.4.2-rc.1" is newer although
// it comes before 0.4.2.
TEST(EvaluateRelease, OffersOnlyNewerVersions) {
  struct Case {
    const char* announced;
    // Written without the leading "v", which parsing removes: "v0.4.2" is offered as "0.4.2".
    const char* offered;  // nullptr: no update
  } cases[] = {
      {"0.4.0", nullptr},           {"0.3.99", nullptr},     {"0.4.1", nullptr}, {"v0.4.1", nullptr},
      {"0.4.1+rebuild.2", nullptr}, {"0.4.1-rc.9", nullptr}, {"0.4.2", "0.4.2"}, {"v0.4.2", "0.4.2"},
      {"0.4.2-rc.1", "0.4.2-rc.1"}, {"0.4.10", "0.4.10"},    {"1.0.0", "1.0.0"},
  };
  const auto current = *parse_semver("0.4.1");
  for (const auto& c : cases) {
    auto release = parse_release({{"version", c.announced}, {"url", "https://h/p"}, {"signature", "s"}});
    ASSERT_TRUE(release) << c.announced;
    auto offer = evaluate_release(release.value(), current, kLinuxKeys);
    ASSERT_TRUE(offer) << c.announced << ": " << offer.error();
    if (c.offered == nullptr) {
      // A version that is not newer is a successful result without an offer, not an error, so the
      // two are checked separately.
      EXPECT_FALSE(offer.value().has_value()) << c.announced;
    } else {
      ASSERT_TRUE(offer.value().has_value()) << c.announced;
      EXPECT_EQ(offer.value()->release.version, c.offered);
    }
  }
}

// The release lists a package for macOS only. Since 0.4.0 is not newer than 0.4.1, the missing
// Linux package must not turn "no update" into an error.
TEST(EvaluateRelease, NoUpdateNeedsNoPackageForThisPlatform) {
  auto release =
      parse_release({{"version", "0.4.0"}, {"platforms", {{"darwin-x86_64", package("https://m")}}}});
  ASSERT_TRUE(release);
  auto offer = evaluate_release(release.value(), *parse_semver("0.4.1"), kLinuxKeys);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_FALSE(offer.value().has_value());
}

TEST(SelectPackage, PicksTheFirstKeyPresentOrSaysWhichWereMissing) {
  // This wording, including its leading space, applies when several keys were tried and lists them
  // in order. A single requested key such as "custom" has a message of its own.
  const std::string fallback_error =
      " None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  // Two layouts are covered: a `platforms` object with an entry per key, and one package at the
  // top level, which is used whatever the keys are. An entry that is found but incomplete is an
  // error about the missing field, not about the platform.
  struct Case {
    const char* what;
    // The documents have no version, because select_package reads only the package fields and
    // leaves the rest to parse_release.
    json doc;
    std::vector<std::string> keys;
    const char* url;  // expected url, or nullptr when an error is expected
    std::string error;
  } cases[] = {
      {"specific key wins",
       {{"platforms",
         {{"linux-x86_64", package("https://generic")}, {"linux-x86_64-tar", package("https://tar")}}}},
       kLinuxKeys,
       "https://tar",
       ""},
      {"key without package kind",
       {{"platforms", {{"linux-x86_64", package("https://generic")}}}},
       kLinuxKeys,
       "https://generic",
       ""},
      {"only another os",
       {{"platforms",
         {{"darwin-x86_64-app", package("https://m")}, {"darwin-x86_64", package("https://m")}}}},
       kLinuxKeys,
       nullptr,
       fallback_error},
      {"empty platforms", {{"platforms", json::object()}}, kLinuxKeys, nullptr, fallback_error},
      {"page target present",
       {{"platforms", {{"linux-x86_64", package("https://generic")}, {"custom", package("https://custom")}}}},
       {"custom"},
       "https://custom",
       ""},
      {"page target missing",
       {{"platforms", {{"linux-x86_64", package("https://generic")}}}},
       {"custom"},
       nullptr,
       "the platform `custom` was not found in the response `platforms` object"},
      {"platform entry without url",
       {{"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}},
       kLinuxKeys,
       nullptr,
       "the `url` field was not set on the updater response"},
      {"platform entry without signature",
       {{"platforms", {{"linux-x86_64", {{"url", "https://u"}}}}}},
       kLinuxKeys,
       nullptr,
       "the `signature` field was not set on the updater response"},
      {"single package", {{"url", "https://single"}, {"signature", "s"}}, kLinuxKeys, "https://single", ""},
      {"single package without url",
       {{"signature", "s"}},
       kLinuxKeys,
       nullptr,
       "the `url` field was not set on the updater response"},
      {"single package without signature",
       {{"url", "https://single"}},
       kLinuxKeys,
       nullptr,
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    auto r = select_package(c.doc, c.keys);
    if (c.url != nullptr) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r.value().url, c.url) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

// The seconds are counted in UTC while the offset is kept beside them. 12:00 at +02:00 and 07:30
// at -02:30 are both 10:00 UTC, hence 1714557600 twice, with offsets of 120 and -150 minutes.
// Lower-case "t" and "z" are accepted, and times before 1970 are negative.
TEST(PubDate, ParsesRfc3339) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    // The fraction is scaled to nine digits: ".25" becomes 250000000, and the tenth digit of
    // ".1234567891" does not appear in the result.
    std::uint32_t nanos;
    int offset_minutes;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2024-05-01T10:00:00Z", 1714557600, 0, 0},
      {"2024-05-01T12:00:00+02:00", 1714557600, 0, 120},
      {"2024-05-01T07:30:00-02:30", 1714557600, 0, -150},
      {"2024-05-01t10:00:00.25z", 1714557600, 250000000, 0},
      {"2024-05-01T10:00:00.1234567891Z", 1714557600, 123456789, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0, 0},
  };
  for (const auto& c : cases) {
    auto ts = parse_rfc3339(c.text);
    ASSERT_TRUE(ts) << c.text << ": " << ts.error();
    EXPECT_EQ(ts.value().unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(ts.value().nanos, c.nanos) << c.text;
    EXPECT_EQ(ts.value().offset_minutes, c.offset_minutes) << c.text;
  }
}

// The cases separate text that ends too early, wrong characters, text after a complete date and
// numbers out of range. The limit for the day depends on month and year: 29 February is refused
// for 2023 but accepted for 2024 in the test above.
TEST(PubDate, AnInvalidDateIsAnErrorNamingTheCause) {
  struct Case {
    const char* text;
    const char* cause;
  } cases[] = {
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-05-01 10:00:00Z", "input contains invalid characters"},
      {"yesterday", "input contains invalid characters"},
      {"2024-05-01T10:00:00Zjunk", "trailing input"},
      {"2024-13-01T10:00:00Z", "the month is out of range"},
      {"2023-02-29T10:00:00Z", "the day is out of range"},
      {"2024-04-31T10:00:00Z", "the day is out of range"},
      {"2024-05-01T24:00:00Z", "the hour is out of range"},
      {"2024-05-01T10:60:00Z", "the minute is out of range"},
      {"2024-05-01T10:00:61Z", "the second is out of range"},
      {"2024-05-01T10:00:00+24:00", "the offset is out of range"},
  };
  const auto current = *parse_semver("0.4.1");
  for (const auto& c : cases) {
    auto ts = parse_rfc3339(c.text);
    ASSERT_FALSE(ts) << c.text;
    EXPECT_EQ(ts.error(), c.cause) << c.text;

    // The check reports it whether or not the release is newer.
    for (const char* version : {"0.4.2", "0.4.0"}) {
      auto release = parse_release(
          {{"version", version}, {"pub_date", c.text}, {"url", "https://u"}, {"signature", "s"}});
      // Parsing succeeds because there the date only has to be a text. That places the error in
      // the evaluation, where the cause is added to the message.
      ASSERT_TRUE(release);
      auto offer = evaluate_release(release.value(), current, kLinuxKeys);
      ASSERT_FALSE(offer) << c.text;
      EXPECT_EQ(offer.error(), std::string("invalid value for `pub_date`: ") + c.cause);
    }
  }
}

}  // namespace
}  // namespace zel::updater
