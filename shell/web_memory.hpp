// The ceiling on a web content process's memory. The engine's memory-pressure handler releases
// caches from half of it on and ends the process at it, which the window then recovers from: a
// runaway page costs the user a reload instead of the machine's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zel {

inline constexpr unsigned kWebMemoryFloorMiB = 1024;
inline constexpr unsigned kWebMemoryCapMiB = 4096;
inline constexpr unsigned kWebMemorySettingMinMiB = 128;

// A quarter of the machine's memory, within 1-4 GiB: the service's pages settle at a few hundred
// MiB, so only a page gone wrong comes near it, and a resident client never takes more than a
// quarter of a small machine. `setting` (ZEL_WEB_MEMORY_LIMIT_MB, whole MiB from 128 to the cap)
// replaces it; text that is not such a number counts as unset.
unsigned web_memory_limit_mib(std::uint64_t physical_bytes, std::optional<std::string_view> setting);

// The machine's physical memory; 0 when it cannot be read.
std::uint64_t physical_memory_bytes();

}  // namespace zel
