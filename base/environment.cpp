/*
 * Turns environment variables and arguments into checked values. A number goes through env_text
 * and then parse_whole_seconds, so a missing, malformed or overflowing one looks the same to the
 * caller: nothing.
 */
#include "base/environment.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace zel::base {

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // next_scalar moves `i` forward, which is why the loop has no step of its own.
    if (text[i] == '\0' || !next_scalar(text, i)) return false;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::uint64_t> parse_whole_seconds(std::string_view text) {
  // One plus goes: "+5" gives 5, while "+" and "++5" are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a 5 still
    // fits, a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> env_whole_seconds(const char* name) {
  auto text = env_text(name);
  if (!text) return std::nullopt;
  return parse_whole_seconds(*text);
}

bool has_hidden_flag(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--hidden") return true;
  }
  return false;
}

}  // namespace zel::base
