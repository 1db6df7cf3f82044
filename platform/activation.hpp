// Activation tokens: what a launcher gives a program it starts so that the program's window may
// take the focus (xdg-activation on Wayland, startup notification on X11).
#pragma once

namespace zel::platform {

// Called once, before the toolkit starts. Newer launchers pass the token as XDG_ACTIVATION_TOKEN;
// the toolkit here reads only DESKTOP_STARTUP_ID (for its first window, and to hand it on when a
// second launch forwards to the running client). The token moves to DESKTOP_STARTUP_ID unless that
// is already set, and is removed so that programs the client starts do not reuse it.
void adopt_activation_token();

}  // namespace zel::platform
