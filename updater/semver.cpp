/*
 * Parses version texts into numbers and identifiers and orders them. Parsing cuts from the back,
 * first the build metadata, then the pre-release, and leaves three numbers. The comparison relies
 * on what parsing has refused, such as leading zeros in numeric identifiers.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace zel::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes and "01" does not. A number beyond 64 bits is refused through the error from
  // from_chars.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits on '.'; every identifier must be non-empty and made of [0-9A-Za-z-].
std::optional<std::vector<std::string>> split_identifiers(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    // An empty part also catches "a..b", a trailing dot and an empty input; "rc.1" gives "rc" and
    // "1".
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char)) return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string_view strip_v(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus sign is looked for first because build metadata may contain dashes: "1.0.0+a-b" has
  // no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!split_identifiers(text.substr(plus + 1))) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release; later ones belong to identifiers, as in "1.0.0-x-y".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    for (const auto& id : *pre) {
      if (is_digits(id) && !parse_number(id)) return std::nullopt;  // leading zero or overflow
    }
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // A pre-release sorts before the release it leads up to.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  // Compares the identifiers both sides have: "rc.2" is below "rc.10", as the numeric text "2" is
  // shorter than "10".
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Numeric identifiers carry no leading zeros, so longer means larger.
      if (auto c = x.size() <=> y.size(); std::is_neq(c)) return c;
      if (auto c = x <=> y; std::is_neq(c)) return c;
    } else if (xn != yn) {
      // A numeric identifier sorts below an alphanumeric one.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; std::is_neq(c)) {
      return c;
    }
  }
  // With all shared identifiers equal, the shorter list is lower: "alpha" comes before "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace zel::updater
