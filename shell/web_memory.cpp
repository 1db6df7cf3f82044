/*
 * Computes the memory ceiling in MiB: a usable setting wins, otherwise the ceiling comes from the
 * machine's physical memory.
 */
#include "shell/web_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace zel {

unsigned web_memory_limit_mib(std::uint64_t physical_bytes, std::optional<std::string_view> setting) {
  if (setting) {
    unsigned mib = 0;
    const auto [end, error] = std::from_chars(setting->data(), setting->data() + setting->size(), mib);
    // The parse must use up the whole text, so "512MB" falls through to the quarter.
    if (error == std::errc() && end == setting->data() + setting->size() && mib >= kWebMemorySettingMinMiB &&
        mib <= kWebMemoryCapMiB) {
      return mib;
    }
  }
  // 8 GiB gives 2048; an unreadable size, 0, gives the 1024 floor.
  const std::uint64_t quarter = physical_bytes / 4 / (1024 * 1024);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(quarter, kWebMemoryFloorMiB, kWebMemoryCapMiB));
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

}  // namespace zel
