// Percent-encoding sets and the encode/decode steps the parser and serialisers share.
#pragma once

#include <string>
#include <string_view>

namespace zel::url::detail {

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

bool in_encode_set(char32_t c, EncodeSet set);
// Appends c as UTF-8, percent-encoding each byte when c is in set.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
// Same over UTF-8 text.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);
// "%41" -> "A"; malformed escapes stay as written. Works on bytes.
std::string percent_decode(std::string_view in);

}  // namespace zel::url::detail
