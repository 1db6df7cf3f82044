// Punycode (the "xn--" label encoding) over code points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::url::detail {

// nullopt on overflow. The result has no "xn--" prefix.
std::optional<std::string> punycode_encode(std::u32string_view input);
// nullopt when input is not well-formed Punycode (bad digit, overflow, code point out of range).
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace zel::url::detail
