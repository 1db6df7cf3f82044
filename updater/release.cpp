/*
 * Turns a fetched JSON document into a checked release, decides whether it is newer than the
 * running version, and picks the package for this build. parse_release checks the shape and keeps
 * the whole document in the result; evaluate_release then validates the date, compares versions
 * and has select_package read that kept document. Dates go through a small cursor whose first
 * error sticks, so the parser can read all fields in a row and test for failure once.
 */
#include "updater/release.hpp"

#include <algorithm>
#include <array>

namespace zel::updater {
namespace {

// Reads left to right; the first failure sticks and later reads do nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  // An empty text stands for no error, so every cause given to fail_with must be non-empty.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void fail_with(std::string cause) {
    if (error_.empty()) error_ = std::move(cause);
  }
  // The end is tested before the character is read. After a failure this is false, which also ends
  // loops that depend on it.
  bool next_is(std::string_view accepted) const {
    return !failed() && !done() && accepted.find(text_[pos_]) != std::string_view::npos;
  }

  // Exactly `width` decimal digits.
  int digits(std::size_t width) {
    // A failure returns the digits read so far, a value that means nothing until the caller has
    // tested failed().
    int value = 0;
    for (std::size_t i = 0; i < width && !failed(); ++i) {
      if (!next_is("0123456789")) {
        unexpected();
        break;
      }
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  // One character out of `accepted`; gives which one.
  char literal(std::string_view accepted) {
    if (!next_is(accepted)) {
      unexpected();
      return 0;
    }
    return text_[pos_++];
  }

 private:
  void unexpected() { fail_with(done() ? "premature end of input" : "input contains invalid characters"); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be within 1 to 12, as it indexes the table; parse_rfc3339 tests it
  // before the day.
  return m == 2 && is_leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts a leap day at the end. For 1970-01-01 y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too: January of year 0 becomes y = -1, which gives era -1 and
  // yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Unlike the check below, an explicit null is refused here.
bool is_string_or_absent(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() || it->is_string();
}

// Release scripts with nothing to say write null, which means the same as leaving the field out.
bool is_string_null_or_absent(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() || it->is_null() || it->is_string();
}

// A null gives nullopt just like a missing field, so later code sees no difference between the
// two.
std::optional<std::string> string_if_present(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string join_keys(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += (i ? ", \"" : "\"") + keys[i] + "\"";
  }
  return out + "]";
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  const int year = c.digits(4);
  c.literal("-");
  const int month = c.digits(2);
  c.literal("-");
  const int day = c.digits(2);
  c.literal("Tt");
  const int hour = c.digits(2);
  c.literal(":");
  const int minute = c.digits(2);
  c.literal(":");
  const int second = c.digits(2);

  Timestamp ts;
  if (c.next_is(".")) {
    c.literal(".");
    // Divided by ten before each digit is added: ".5" adds 5 * 100000000 nanoseconds. The ninth
    // digit has scale 1 and the tenth scale 0. The loop body runs at least once, so a point
    // without a digit is an error.
    std::uint32_t scale = 1000000000;
    do {
      const int digit = c.digits(1);
      scale /= 10;
      ts.nanos += static_cast<std::uint32_t>(digit) * scale;  // digits past nanoseconds add nothing
    } while (c.next_is("0123456789"));
  }

  int offset = 0;
  if (!c.next_is("Zz")) {
    // If neither sign is there, literal gives 0 and the sign becomes 1, but the recorded failure
    // ends the parse below.
    const int sign = c.literal("+-") == '-' ? -1 : 1;
    const int offset_hour = c.digits(2);
    c.literal(":");
    const int offset_minute = c.digits(2);
    if (!c.failed() && (offset_hour > 23 || offset_minute > 59)) c.fail_with("the offset is out of range");
    offset = sign * (offset_hour * 60 + offset_minute);
  } else {
    c.literal("Zz");
  }
  if (!c.failed() && !c.done()) c.fail_with("trailing input");
  if (c.failed()) return fail(c.error());

  // The range tests come after the failure test, because the numbers are meaningful only if the
  // whole text was read.
  if (month < 1 || month > 12) return fail("the month is out of range");
  if (day < 1 || day > days_in_month(year, month)) return fail("the day is out of range");
  if (hour > 23) return fail("the hour is out of range");
  if (minute > 59) return fail("the minute is out of range");
  if (second > 60) return fail("the second is out of range");  // 60: leap second

  ts.offset_minutes = offset;
  // Subtracting the offset turns local time into UTC: 12:00:00+02:00 is 43200 - 7200 = 36000
  // seconds into the day, which is 10:00.
  const auto days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // A leap second is counted as the last second of its minute.
  ts.unix_seconds = days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
                    std::min(second, 59) - static_cast<std::int64_t>(offset) * 60;
  return ts;
}

// For Linux on x86_64 this gives "linux-x86_64-tar", then "linux-x86_64". The order matters, as
// select_package stops at the first key it finds.
std::vector<std::string> target_keys(config::Profile profile, std::string_view arch) {
  const bool macos = profile == config::Profile::Macos;
  const std::string base = std::string(macos ? "darwin" : "linux") + "-" + std::string(arch);
  return {base + "-" + std::string(macos ? "app" : kLinuxPackageKind), base};
}

Result<Release> parse_release(const nlohmann::json& doc) {
  if (!doc.is_object()) return fail(std::string(kFetchFailed));
  auto version = doc.find("version");
  // "name" is consulted only if "version" is missing; a "version" of the wrong type fails the
  // document.
  if (version == doc.end()) version = doc.find("name");
  if (version == doc.end() || !version->is_string()) return fail(std::string(kFetchFailed));
  for (const char* key : {"notes", "pub_date"}) {
    if (!is_string_null_or_absent(doc, key)) return fail(std::string(kFetchFailed));
  }
  for (const char* key : {"url", "signature"}) {
    if (!is_string_or_absent(doc, key)) return fail(std::string(kFetchFailed));
  }
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return fail(std::string(kFetchFailed));
    // Entries for other systems are checked as well, so one malformed entry rejects the document.
    // An entry without url or signature passes here and is reported by select_package if it is the
    // one chosen.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object() || !is_string_or_absent(entry, "url") ||
          !is_string_or_absent(entry, "signature")) {
        return fail(std::string(kFetchFailed));
      }
    }
  }

  Release r;
  r.version = std::string(strip_v(version->get<std::string>()));
  auto semver = parse_semver(r.version);
  if (!semver) return fail(std::string(kFetchFailed));
  r.semver = std::move(*semver);
  r.pub_date = string_if_present(doc, "pub_date");
  r.notes = string_if_present(doc, "notes");
  r.raw = doc;
  return r;
}

Result<Package> select_package(const nlohmann::json& doc, const std::vector<std::string>& keys) {
  const nlohmann::json* source = &doc;
  // Once `platforms` exists, the top-level url and signature are ignored, even if none of the keys
  // match.
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    source = nullptr;
    for (const auto& key : keys) {
      if (auto entry = platforms->find(key); entry != platforms->end()) {
        // The first match is final: if it lacks a url or signature, the remaining keys are not
        // tried.
        source = &*entry;
        break;
      }
    }
    if (source == nullptr) {
      if (keys.size() == 1) {
        return fail("the platform `" + keys[0] + "` was not found in the response `platforms` object");
      }
      return fail(" None of the fallback platforms `" + join_keys(keys) +
                  "` were found in the response `platforms` object");
    }
  }
  auto url = source->find("url");
  if (url == source->end() || !url->is_string())
    return fail("the `url` field was not set on the updater response");
  auto signature = source->find("signature");
  if (signature == source->end() || !signature->is_string()) {
    return fail("the `signature` field was not set on the updater response");
  }
  return Package{url->get<std::string>(), signature->get<std::string>()};
}

Result<std::optional<Offer>> evaluate_release(Release release, const SemVer& current,
                                              const std::vector<std::string>& keys) {
  // Validated before the versions are compared, so a malformed date is an error even for a release
  // that is not newer.
  if (release.pub_date) {
    auto ts = parse_rfc3339(*release.pub_date);
    if (!ts) return fail("invalid value for `pub_date`: " + ts.error());
  }
  if (compare(release.semver, current) != std::strong_ordering::greater) return std::optional<Offer>();
  // Must precede the move of the release below, since it reads release.raw; the package holds its
  // own copies of the strings.
  auto package = select_package(release.raw, keys);
  if (!package) return fail(package.error());
  return std::optional<Offer>(Offer{std::move(release), std::move(package).value()});
}

}  // namespace zel::updater
