// Content rules that keep the main frame on the client's own addresses.
//
// The engine asks about a load before it says which frame it is for. Loads whose answer depends on
// the frame are let through, and these rules stop them before any request goes out when they turn
// out to be the main frame's (the shell then reports them as main-frame loads), while a frame loads
// them. Written in the engine's content-blocker JSON format.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zel {

// Blocks every top-frame document but https on `allowed_hosts` (no port, no user information) and
// `<asset_scheme>://localhost/`; blocks the asset scheme's web host and the asset scheme itself in
// frames. Host names are DNS names (letters, digits, '-', '.').
std::string frame_rules_json(std::span<const std::string> allowed_hosts, std::string_view asset_scheme);

}  // namespace zel
