// The two main-frame scripts every page of the main window gets at document start.
#pragma once
#include "config/profile.hpp"

#include <span>
#include <string>
#include <string_view>

namespace zel::window {

// Defines the frozen `__ZEL_BOOT__ = {target, state, ask, probe}` on the boot page only. The boot
// page's query may name another target ("to", a service address on `hosts`) and its state ("state":
// "stopped" or "unreachable"; "connect" otherwise).
std::string boot_handover_script(std::string_view asset_scheme, std::string_view target,
                                 std::span<const std::string> hosts);

// Defines the read-only `__ZEL_APP__ = {version, platform}` on https service pages on the default port.
std::string app_descriptor_script(std::span<const std::string> hosts, std::string_view version,
                                  std::string_view platform);

// "linux" or "macos", after the platform profile.
std::string_view descriptor_platform(config::Profile profile);

}  // namespace zel::window
