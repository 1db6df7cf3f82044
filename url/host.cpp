/*
 * Turns the host of a URL into a Host with its normalised text, or nullopt when it is not valid.
 * parse_host chooses the route: a leading bracket leads to the IPv6 parser, other hosts of
 * non-special URLs are only screened and percent-encoded, and the rest are percent-decoded,
 * converted by domain_to_ascii and screened again. A converted domain whose last label looks like
 * a number has to parse as IPv4, or the whole host fails. The IP parsers fill in both the numeric
 * address and its text.
 */
#include "url/host.hpp"

#include <cstdint>
#include <vector>

#include "url/idna.hpp"
#include "url/percent_encode.hpp"
#include "url/utf8.hpp"

namespace zel::url::detail {

namespace {

// "%" is not in this set, so an opaque host may carry percent escapes.
bool is_forbidden_host_char(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a "%" found here was itself escaped: "%2541" decodes to "%41"
// and is refused.
bool is_forbidden_domain_char(char32_t c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Gives -1 for anything else, including the end marker of parse_ipv6, so its digit loop stops at
// the end of input by itself.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The result has at least one field, so callers may use back() unchecked. A trailing dot gives an
// empty last field.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      fields.push_back(s.substr(start));
      return fields;
    }
    fields.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above 2^32 are all too large for any field, so they saturate rather than overflow.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 33;

// The prefix sets the radix: "10" is 10, "010" is 8 and "0x10" is 16, while "08" fails. A bare
// "0x" leaves no digits and counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hex_digit(static_cast<unsigned char>(c));
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // Clamping after each digit keeps the next multiplication far below 64 bits, however long the
    // input.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> fields = split_dots(domain);
  if (fields.back().empty()) {
    if (fields.size() == 1) return false;
    fields.pop_back();
  }
  const std::string_view last = fields.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (i * 8)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

std::optional<Host> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> fields = split_dots(input);
  if (fields.back().empty() && fields.size() > 1) fields.pop_back();
  if (fields.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view field : fields) {
    const auto n = parse_ipv4_number(field);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier ones leave, 5 - n of them for n numbers.
  // "192.168.257" has a limit of 65536 and becomes 192.168.1.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  Host host;
  host.kind = HostKind::ipv4;
  host.ipv4 = static_cast<std::uint32_t>(address);
  host.text = serialize_ipv4(host.ipv4);
  return host;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  // Starting at 1 with a strict comparison skips single zeros and keeps the first of equal runs.
  // If no run qualifies, best_start stays 8, which no index matches.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past the start, the previous piece has already written one colon, so a second completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = pieces[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Takes the text between the brackets. piece_index is the next piece to fill; compress, once set,
// is the index just after the "::", which itself takes up one zero piece.
std::optional<Host> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
  constexpr char32_t kEof = 0xFFFFFFFF;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit(at(p)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Dotted IPv4 tail, as in "::ffff:192.168.0.1".
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, so step back and read them again as decimal. The tail
      // fills two pieces, hence the limit of 6 below.
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 0xC0A8.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A lone colon at the end is an error. In "1::" the second colon is still unread here and is
      // handled at the top of the loop.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
  // "1::2:3", compress is 2 and piece_index 4, so 3 moves from index 3 to 7 and 2 from index 2 to
  // 6.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  Host host;
  host.kind = HostKind::ipv6;
  host.ipv6 = address;
  host.text = serialize_ipv6(address);
  return host;
}

std::optional<Host> parse_opaque_host(std::u32string_view input) {
  for (char32_t c : input) {
    if (is_forbidden_host_char(c)) return std::nullopt;
  }
  Host host;
  host.kind = HostKind::opaque;
  for (char32_t c : input) percent_encode_append(host.text, c, EncodeSet::c0_control);
  return host;
}

}  // namespace

std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    // An empty host is valid only here; an empty domain is refused below.
    if (input.empty()) return Host{};
    return parse_opaque_host(input);
  }
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
  const auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // Screening has to follow decoding and mapping, which can produce forbidden characters: "a%2Fb"
  // only shows its slash now.
  for (char c : *ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  Host host;
  host.kind = HostKind::domain;
  host.text = *ascii;
  return host;
}

}  // namespace zel::url::detail
