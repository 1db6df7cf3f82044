// Launch settings: the ZEL_ environment variables and the "--hidden" argument, read where they are used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel::base {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);
// True when the variable is set at all, whatever its value.
bool env_present(const char* name);

// Whole seconds: an optional single "+", then one or more ASCII digits, within unsigned 64 bits.
std::optional<std::uint64_t> parse_whole_seconds(std::string_view text);
std::optional<std::uint64_t> env_whole_seconds(const char* name);

// True when any argument (the program path included) is exactly "--hidden".
bool has_hidden_flag(std::span<const std::string> args);

// Shortest forms only: no surrogates, nothing past U+10FFFF, and no NUL, which no variable can hold.
bool is_valid_utf8(std::string_view text);

}  // namespace zel::base
