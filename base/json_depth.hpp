// A nesting limit for JSON text that comes from outside (pages, update hosts). Parsing is iterative,
// but copying and printing a parsed document recurse once per level, so text nested tens of thousands
// deep would overflow the stack of whichever thread handles it.
#pragma once

#include <cstddef>
#include <string_view>

namespace zel {

// Deeper than anything the client's pages or update hosts send.
inline constexpr std::size_t kJsonNestingLimit = 128;

// Whether the arrays and objects of `text` nest at most `limit` deep. Not a validator: text that
// passes still has to parse.
inline bool json_nesting_within(std::string_view text, std::size_t limit = kJsonNestingLimit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace zel
