// Domain to ASCII for the host parser: IDNA with the processing options browsers use for URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::url::detail {

// Lowercase ASCII domain with "xn--" labels, or nullopt when the domain is not valid. The caller still
// checks the result for characters no host may contain.
std::optional<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace zel::url::detail
