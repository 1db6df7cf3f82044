/*
 * Decides which code points must be escaped in each part of a URL, and writes or reads the "%XX"
 * form. Encoding works per code point: in_encode_set picks, then the UTF-8 bytes are written as
 * two uppercase hex digits each. Decoding works on bytes and does not check that the result is
 * valid UTF-8.
 */
#include "url/percent_encode.hpp"

#include "url/utf8.hpp"

namespace zel::url::detail {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Returns -1 for a character that is not a hex digit, which percent_decode uses to leave a
// malformed escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_set_ascii(char32_t c, EncodeSet set) {
  // Each set extends the one before it; the switch falls through from the widest to the narrowest.
  switch (set) {
    case EncodeSet::form_urlencoded:
      if (c == '!' || c == '\'' || c == '(' || c == ')' || c == '~') return true;
      [[fallthrough]];
    case EncodeSet::component:
      if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::path:
      if (c == '?' || c == '`' || c == '{' || c == '}') return true;
      // Calls the query set directly, since falling through would pass special_query and add the
      // apostrophe.
      return in_set_ascii(c, EncodeSet::query);
    case EncodeSet::special_query:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::c0_control:
      return false;
  }
  return false;
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  // Controls, DEL and non-ASCII are escaped in every set, so the switch deals with printable ASCII
  // only.
  if (c < 0x20 || c > 0x7E) return true;
  return in_set_ascii(c, set);
}

void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // Each byte gets its own escape: U+00E9 is C3 A9 in UTF-8 and becomes "%C3%A9".
  std::string bytes;
  utf8_append(bytes, c);
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
  }
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
  for (char32_t c : utf8_decode(utf8)) percent_encode_append(out, c, set);
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input, so a trailing "%4" is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace zel::url::detail
