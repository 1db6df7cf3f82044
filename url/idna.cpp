// IDNA processing options used here: nontransitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off.
//
// libidn2 holds the mapping table, but idn2_to_ascii_8z cannot be run on a whole domain with these options:
// it always enforces the hyphen rules ("ab--c", "-x", "x-") and the 63/255 DNS length limits, applies its
// IDNA2008 registration rules on top of the mapping table (refusing U+2603 and U+2020, which URL hosts
// allow), and checks right-to-left rules per label instead of across the domain. None of that can be
// switched off by flags. So libidn2 is asked about one code point at a time, inside a short probe label
// that meets all those rules, and the label checks are done here. ICU supplies the character properties
// those checks need, and NFC.
//
// ICU's own UTS #46 converter (uidna_openUTS46) is not used either: the hyphen and length errors it
// reports could be ignored, but ICU 72 also holds a digit-first label to the right-to-left rules once
// another label has right-to-left text, refusing "1.ي", which URL hosts allow.
#include "url/idna.hpp"

#include <idn2.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <map>
#include <vector>

#include "url/punycode.hpp"
#include "url/utf8.hpp"

namespace zel::url::detail {

namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kArabicYeh = 0x064A;

bool is_ascii(std::u32string_view s) {
  for (char32_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

std::string narrow(std::u32string_view ascii) {
  std::string out;
  out.reserve(ascii.size());
  for (char32_t c : ascii) out.push_back(static_cast<char>(c));
  return out;
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

std::optional<std::u32string> normalize(const icu::Normalizer2* n, std::u32string_view s) {
  if (n == nullptr) return std::nullopt;
  const std::string utf8 = utf8_encode(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  n->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink, nullptr,
                   status);
  if (U_FAILURE(status)) return std::nullopt;
  return utf8_decode(out);
}

std::optional<std::u32string> to_nfc(std::u32string_view s) { return normalize(nfc(), s); }

std::optional<std::u32string> to_nfkc(std::u32string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  return normalize(n, s);
}

std::optional<std::u32string> to_nfkc_casefold(std::u32string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  return normalize(n, s);
}

bool is_nfc(std::u32string_view s) {
  const auto normal = to_nfc(s);
  return normal && *normal == s;
}

UCharDirection direction(char32_t c) { return u_charDirection(static_cast<UChar32>(c)); }

bool is_rtl_char(char32_t c) {
  const UCharDirection d = direction(c);
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

// libidn2's verdict on one probe label: its result as code points, or its error code.
struct Probe {
  int rc = IDN2_OK;
  std::u32string result;
};

Probe idn2_probe(const std::string& label_utf8) {
  char* out = nullptr;
  Probe probe;
  probe.rc = idn2_to_ascii_8z(label_utf8.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  if (probe.rc != IDN2_OK) {
    idn2_free(out);
    return probe;
  }
  const std::string ascii(out);
  idn2_free(out);
  // A mapping may contain a full stop, so the result can have several labels.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = ascii.find('.', start);
    const std::string_view label =
        std::string_view(ascii).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") {
      const auto decoded = punycode_decode(label.substr(4));
      if (!decoded) {
        probe.rc = IDN2_PUNYCODE_BAD_INPUT;
        return probe;
      }
      probe.result += *decoded;
    } else {
      for (char ch : label) probe.result.push_back(static_cast<unsigned char>(ch));
    }
    if (dot == std::string::npos) break;
    probe.result.push_back('.');
    start = dot + 1;
  }
  return probe;
}

// The probe's outer characters keep it clear of the leading-mark, hyphen and right-to-left checks: a
// right-to-left or Arabic-number character sits between two Arabic letters, anything else between two
// digits. Neither of them composes with a neighbour under NFC.
std::u32string probe_label(char32_t c) {
  const char32_t edge = is_rtl_char(c) ? kArabicYeh : U'0';
  return {edge, c, edge};
}

// Whether c is valid as it stands. Given as an encoded label, the probe is checked against the mapping
// table's statuses only, not libidn2's registration rules. That check also passes the code points the
// table maps only when hosts are held to letters, digits and hyphens (U+00A8, U+3200, ...); they are
// the ones compatibility normalisation changes.
bool valid_as_is(char32_t c) {
  const auto encoded = punycode_encode(probe_label(c));
  if (!encoded || idn2_probe("xn--" + *encoded).rc != IDN2_OK) return false;
  const auto compat = to_nfkc(std::u32string(1, c));
  return compat && compat->size() == 1 && (*compat)[0] == c;
}

// The mapping of one non-ASCII code point, or nullopt when it is disallowed.
std::optional<std::u32string> map_code_point(char32_t c) {
  // The joiners are kept by nontransitional processing; whether they may stand where they are is
  // the joiner check below, which libidn2 would apply to the probe label instead.
  if (c == kZwnj || c == kZwj) return std::u32string(1, c);
  const std::u32string label = probe_label(c);
  // Mapped code points, and most valid ones, come back from the probe as a Unicode label.
  if (const Probe mapped = idn2_probe(utf8_encode(label)); mapped.rc == IDN2_OK) {
    const std::u32string& r = mapped.result;
    if (r.size() < 2 || r.front() != label.front() || r.back() != label.back()) return std::nullopt;
    return r.substr(1, r.size() - 2);
  }
  // libidn2 also holds a Unicode label to its IDNA2008 registration rules, which refuse symbols such as
  // U+2603 that URL hosts allow, and mappings that contain such symbols (U+00BD to "1" U+2044 "2").
  if (valid_as_is(c)) return std::u32string(1, c);
  // Behind an "xn--" prefix libidn2 maps the probe and then fails to decode it, but reports a disallowed
  // code point before that. A code point that gets that far is mapped; its mapping is the NFKC case fold
  // the table is built from, as long as every code point of it is valid.
  if (idn2_probe("xn--" + utf8_encode(label)).rc != IDN2_PUNYCODE_BAD_INPUT) return std::nullopt;
  auto folded = to_nfkc_casefold(std::u32string(1, c));
  if (!folded) return std::nullopt;
  for (char32_t d : *folded) {
    if (d >= 0x80 && d != kZwnj && d != kZwj && !valid_as_is(d)) return std::nullopt;
  }
  return folded;
}

class Mapper {
 public:
  std::optional<std::u32string> map(char32_t c) {
    if (c < 0x80) return std::u32string(1, ascii_lower(c));
    auto it = cache_.find(c);
    if (it == cache_.end()) it = cache_.emplace(c, map_code_point(c)).first;
    return it->second;
  }

 private:
  std::map<char32_t, std::optional<std::u32string>> cache_;
};

std::int32_t joining_type(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE);
}

// A joiner is allowed after a virama; a non-joiner also between joining letters, with only transparent
// characters in between.
bool joiners_ok(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZwnj && label[i] != kZwj) continue;
    if (i > 0 && u_getCombiningClass(static_cast<UChar32>(label[i - 1])) == 9) continue;
    if (label[i] == kZwj) return false;
    bool before = false;
    for (std::size_t j = i; j-- > 0;) {
      const std::int32_t t = joining_type(label[j]);
      if (t == U_JT_TRANSPARENT) continue;
      before = t == U_JT_LEFT_JOINING || t == U_JT_DUAL_JOINING;
      break;
    }
    bool after = false;
    for (std::size_t j = i + 1; j < label.size(); ++j) {
      const std::int32_t t = joining_type(label[j]);
      if (t == U_JT_TRANSPARENT) continue;
      after = t == U_JT_RIGHT_JOINING || t == U_JT_DUAL_JOINING;
      break;
    }
    if (!before || !after) return false;
  }
  return true;
}

// The six conditions a label of a domain with right-to-left text meets.
bool bidi_label_ok(std::u32string_view label) {
  const UCharDirection first = direction(label[0]);
  const bool rtl = first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC;
  if (!rtl && first != U_LEFT_TO_RIGHT) return false;
  bool has_en = false;
  bool has_an = false;
  for (char32_t c : label) {
    const UCharDirection d = direction(c);
    switch (d) {
      case U_EUROPEAN_NUMBER:
        has_en = true;
        break;
      case U_ARABIC_NUMBER:
        if (!rtl) return false;
        has_an = true;
        break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        if (!rtl) return false;
        break;
      case U_LEFT_TO_RIGHT:
        if (rtl) return false;
        break;
      case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL:
      case U_DIR_NON_SPACING_MARK:
        break;
      default:
        return false;
    }
  }
  if (rtl && has_en && has_an) return false;
  std::size_t end = label.size();
  while (end > 0 && direction(label[end - 1]) == U_DIR_NON_SPACING_MARK) --end;
  if (end == 0) return false;
  const UCharDirection last = direction(label[end - 1]);
  if (rtl) {
    return last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC || last == U_EUROPEAN_NUMBER ||
           last == U_ARABIC_NUMBER;
  }
  return last == U_LEFT_TO_RIGHT || last == U_EUROPEAN_NUMBER;
}

bool is_ldh(std::u32string_view label) {
  for (char32_t c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Once any label carries right-to-left text, every label must meet the right-to-left conditions. Plain
// letter-digit-hyphen labels are let through as long as one starting with a digit does not follow a
// right-to-left label ("1.ي" is a valid host, "ي.1" is not).
bool bidi_domain_ok(const std::vector<std::u32string>& labels) {
  bool any_rtl = false;
  for (const auto& label : labels) {
    for (char32_t c : label) any_rtl = any_rtl || is_rtl_char(c);
  }
  if (!any_rtl) return true;
  bool rtl_seen = false;
  for (const auto& label : labels) {
    if (label.empty()) continue;
    const bool ok =
        bidi_label_ok(label) || (is_ldh(label) && !(rtl_seen && label[0] >= '0' && label[0] <= '9'));
    if (!ok) return false;
    for (char32_t c : label) rtl_seen = rtl_seen || is_rtl_char(c);
  }
  return true;
}

bool label_ok(std::u32string_view label) {
  if ((U_GET_GC_MASK(static_cast<UChar32>(label[0])) & U_GC_M_MASK) != 0) return false;
  return joiners_ok(label);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  // Plain ASCII without "xn--" labels only needs lowercasing.
  if (is_ascii(domain)) {
    bool has_xn = false;
    std::size_t start = 0;
    while (start <= domain.size()) {
      std::size_t dot = domain.find('.', start);
      if (dot == std::u32string_view::npos) dot = domain.size();
      has_xn = has_xn || starts_with_xn(domain.substr(start, dot - start));
      start = dot + 1;
    }
    if (!has_xn) {
      std::string out;
      for (char32_t c : domain) out.push_back(static_cast<char>(ascii_lower(c)));
      return out;
    }
  }

  Mapper mapper;
  std::u32string mapped;
  for (char32_t c : domain) {
    const auto m = mapper.map(c);
    if (!m) return std::nullopt;
    mapped += *m;
  }
  const auto normal = to_nfc(mapped);
  if (!normal) return std::nullopt;

  std::vector<std::u32string> labels;  // Unicode form, for the right-to-left check
  std::string out;
  std::size_t start = 0;
  while (start <= normal->size()) {
    std::size_t dot = normal->find('.', start);
    if (dot == std::u32string::npos) dot = normal->size();
    const std::u32string label = normal->substr(start, dot - start);
    if (start > 0) out.push_back('.');
    start = dot + 1;
    if (label.empty()) {
      labels.emplace_back();
      continue;
    }
    if (starts_with_xn(label)) {
      if (!is_ascii(label)) return std::nullopt;
      const auto decoded = punycode_decode(narrow(label).substr(4));
      if (!decoded || decoded->empty() || is_ascii(*decoded) || starts_with_xn(*decoded)) return std::nullopt;
      // An encoded label must already be in the form mapping would give it.
      if (!is_nfc(*decoded)) return std::nullopt;
      for (char32_t c : *decoded) {
        const auto m = mapper.map(c);
        if (!m || m->size() != 1 || (*m)[0] != c) return std::nullopt;
      }
      if (!label_ok(*decoded)) return std::nullopt;
      out += narrow(label);
      labels.push_back(*decoded);
      continue;
    }
    if (!label_ok(label)) return std::nullopt;
    if (is_ascii(label)) {
      out += narrow(label);
    } else {
      const auto encoded = punycode_encode(label);
      if (!encoded) return std::nullopt;
      out += "xn--" + *encoded;
    }
    labels.push_back(label);
  }
  if (!bidi_domain_ok(labels)) return std::nullopt;
  return out;
}

}  // namespace zel::url::detail
