// UTF-8 helpers for the URL code: input is decoded to code points once, buffers are kept as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zel::url::detail {

// Decodes UTF-8; each ill-formed sequence becomes U+FFFD, as text from the outside world is treated.
std::u32string utf8_decode(std::string_view in);
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view in);

}  // namespace zel::url::detail
