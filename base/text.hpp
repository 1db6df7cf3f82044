// UTF-8 text helpers shared by the page-facing code: titles, notification texts, addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::base {

// One UTF-8 sequence: its scalar value, or nothing when it is ill-formed (overlong, a surrogate,
// past U+10FFFF, cut short), and the bytes it takes. An ill-formed sequence takes its longest start
// that could still have been the start of a well-formed one, at least one byte: what a single
// U+FFFD replaces.
struct Utf8Sequence {
  std::optional<char32_t> scalar;
  std::size_t length = 1;
};

// The sequence that starts at `i`, which must be inside `s`.
Utf8Sequence read_utf8(std::string_view s, std::size_t i);

// Decodes one UTF-8 sequence at `i` and advances `i`; nothing (and `i` unchanged) for a malformed,
// overlong or surrogate sequence.
std::optional<std::uint32_t> next_scalar(std::string_view s, std::size_t& i);

// The first `limit` Unicode scalar values of UTF-8 text (all of it when shorter); a stray byte
// counts as one.
std::string cut_scalars(std::string_view text, std::size_t limit);

}  // namespace zel::base
