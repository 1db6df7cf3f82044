// Fuzz target for the release description served at the update endpoint: the shape check, the
// package choice, the offer decision and the RFC 3339 dates it carries. A description that passes
// keeps what it announced; the package is the one the platform keys pick; the running version is
// never offered again; and a date read back from its own UTC form names the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/release.hpp"

namespace {

using nlohmann::json;
namespace u = zel::updater;

[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

// Civil date of a day count since 1970-01-01 (the inverse of the usual days-from-civil).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

void check_date(std::string_view text, std::string_view input) {
  const auto ts = u::parse_rfc3339(text);
  if (!ts) {
    if (ts.error().empty()) report("refused date has an empty error", input, std::string(text));
    return;
  }
  const auto& t = ts.value();
  if (t.nanos >= 1000000000) report("nanoseconds out of range", input, std::to_string(t.nanos));
  if (t.offset_minutes <= -24 * 60 || t.offset_minutes >= 24 * 60)
    report("offset out of range", input, std::to_string(t.offset_minutes));

  const std::int64_t days = t.unix_seconds >= 0 ? t.unix_seconds / 86400 : (t.unix_seconds - 86399) / 86400;
  const std::int64_t secs = t.unix_seconds - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  if (y < 0 || y > 9999) return;  // the offset moved it out of what four digits can write
  char utc[64];
  std::snprintf(utc, sizeof utc, "%04d-%02u-%02uT%02d:%02d:%02d.%09uZ", static_cast<int>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                t.nanos);
  const auto again = u::parse_rfc3339(utc);
  if (!again) report("UTC form of a date does not parse", input, utc + (": " + again.error()));
  if (again.value().unix_seconds != t.unix_seconds || again.value().nanos != t.nanos ||
      again.value().offset_minutes != 0)
    report("UTC form of a date names another instant", input, utc);
}

void check_package(const json& doc, const std::vector<std::string>& keys, std::string_view input) {
  const auto package = u::select_package(doc, keys);
  // Where the package should come from, found here without the product's code.
  const json* source = &doc;
  if (doc.is_object() && doc.contains("platforms")) {
    source = nullptr;
    const json& platforms = doc["platforms"];
    for (const auto& key : keys) {
      if (platforms.is_object() && platforms.contains(key)) {
        source = &platforms[key];
        break;
      }
    }
  }
  const bool expected = source != nullptr && source->is_object() && source->contains("url") &&
                        (*source)["url"].is_string() && source->contains("signature") &&
                        (*source)["signature"].is_string();
  if (package.ok() != expected)
    report("select_package decided wrongly", input, package.ok() ? "" : package.error());
  if (!package.ok()) return;
  if (package.value().url != (*source)["url"].get<std::string>() ||
      package.value().signature != (*source)["signature"].get<std::string>())
    report("select_package took another package", input, package.value().url);
}

void check_release(const json& doc, std::string_view input) {
  const auto release = u::parse_release(doc);
  if (!release) {
    if (release.error() != u::kFetchFailed) report("unexpected refusal text", input, release.error());
    return;
  }
  const auto& r = release.value();
  if (!doc.is_object()) report("a non-object was accepted", input, r.version);
  const json& announced = doc.contains("version") ? doc["version"] : doc["name"];
  if (!announced.is_string() || std::string(u::strip_v(announced.get<std::string>())) != r.version)
    report("release version differs from the announced one", input, r.version);
  const auto semver = u::parse_semver(r.version);
  if (!semver || u::compare(*semver, r.semver) != std::strong_ordering::equal)
    report("release semver differs from its version", input, r.version);
  if (r.raw != doc) report("release does not keep the document", input, r.version);
  for (const char* key : {"pub_date", "notes"}) {
    const auto& field = key[0] == 'p' ? r.pub_date : r.notes;
    const bool present = doc.contains(key) && doc[key].is_string();
    if (field.has_value() != present || (present && *field != doc[key].get<std::string>()))
      report("release dropped or changed a text field", input, key);
  }
  if (r.pub_date) check_date(*r.pub_date, input);

  const auto keys = u::target_keys(zel::config::Profile::Linux, "x86_64");
  // The running version itself is never offered.
  const auto same = u::evaluate_release(r, r.semver, keys);
  if (same.ok() && same.value().has_value()) report("the running version was offered", input, r.version);
  // Any release is newer than the lowest version there is, so it is offered with the keys' package.
  const auto lowest = u::parse_semver("0.0.0-0");
  if (!lowest) report("0.0.0-0 does not parse", input, "");
  if (u::compare(r.semver, *lowest) == std::strong_ordering::greater) {
    const auto offer = u::evaluate_release(r, *lowest, keys);
    const bool date_ok = !r.pub_date || u::parse_rfc3339(*r.pub_date).ok();
    const auto package = u::select_package(doc, keys);
    if (offer.ok() != (date_ok && package.ok()))
      report("evaluate_release decided wrongly", input, offer.ok() ? "" : offer.error());
    if (offer.ok() && (!offer.value().has_value() || offer.value()->package.url != package.value().url))
      report("the offer is not the release's package", input, r.version);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_date(input, input);
  const json doc = json::parse(input, nullptr, false);
  if (doc.is_discarded()) return 0;
  check_release(doc, input);
  check_package(doc, u::target_keys(zel::config::Profile::Linux, "x86_64"), input);
  check_package(doc, u::target_keys(zel::config::Profile::Macos, "aarch64"), input);
  check_package(doc, {"linux-x86_64"}, input);
  return 0;
}
