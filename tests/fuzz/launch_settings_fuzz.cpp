// Fuzz target for the launch settings' grammar: whole seconds, the UTF-8 check that guards every
// variable, the "--hidden" flag, and reading seconds from the environment. Each is held to a plain
// reading of what the header promises, written here without the product's code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"

namespace {

[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

std::string show(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "(none)"; }

std::optional<std::uint64_t> whole_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// UTF-8 as the variables must hold it: shortest forms only, no surrogates, nothing past U+10FFFF, no NUL.
bool utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0) return false;
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto seconds = zel::base::parse_whole_seconds(input);
  if (seconds != whole_seconds(input)) report("whole seconds read wrongly", input, show(seconds));

  const bool valid = zel::base::is_valid_utf8(input);
  if (valid != utf8(input)) report("UTF-8 check decided wrongly", input, valid ? "valid" : "invalid");

  std::vector<std::string> args;
  bool hidden = false;
  for (std::size_t start = 0;;) {
    const auto end = input.find('\0', start);
    args.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    hidden = hidden || args.back() == "--hidden";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (zel::base::has_hidden_flag(args) != hidden) report("--hidden read wrongly", input, "");

  // The environment holds no NUL; with one, the variable is set to the text before it.
  const std::string value(input.substr(0, input.find('\0')));
  constexpr const char* kName = "ZEL_FUZZ_SECONDS";
  if (::setenv(kName, value.c_str(), 1) != 0) report("setenv failed", input, "");
  if (!zel::base::env_present(kName)) report("a set variable is not present", input, value);
  const auto text = zel::base::env_text(kName);
  if (text.has_value() != utf8(value) || (text && *text != value))
    report("env_text read wrongly", input, value);
  const auto from_env = zel::base::env_whole_seconds(kName);
  const auto expected = utf8(value) ? whole_seconds(value) : std::nullopt;
  if (from_env != expected) report("env_whole_seconds read wrongly", input, show(from_env));
  ::unsetenv(kName);
  if (zel::base::env_present(kName) || zel::base::env_text(kName))
    report("an unset variable is present", input, "");
  return 0;
}
