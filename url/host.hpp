// Host parsing and serialisation: domains, IPv4, IPv6 and the opaque hosts of non-special URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace zel::url::detail {

// is_opaque is true for hosts of non-special URLs, which are kept as written apart from percent-encoding.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace zel::url::detail
