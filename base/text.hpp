// UTF-8 text helpers shared by the page-facing code: titles, notification texts, addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::base {

// Decodes one UTF-8 sequence at `i` and advances `i`; nothing (and `i` unchanged) for a malformed,
// overlong or surrogate sequence.
std::optional<std::uint32_t> next_scalar(std::string_view s, std::size_t& i);

// The first `limit` Unicode scalar values of UTF-8 text (all of it when shorter); a stray byte
// counts as one.
std::string cut_scalars(std::string_view text, std::size_t limit);

}  // namespace zel::base
