// The accessibility bus that assistive technologies (screen readers, magnifiers) listen on.
#pragma once

#include <gio/gio.h>

namespace zel::platform {

// Whether `session` offers the accessibility bus: its name is owned now or the bus can start it.
bool accessibility_bus_offered(GDBusConnection* session);

// Called once, before the toolkit starts, with the session bus (null when there is none). Where
// nothing serves an accessibility bus (a server or a minimal installation), the toolkit's
// accessibility bridge is turned off: it would only print a warning on standard error and, without
// any session bus, wait seconds for one. Where a bus is offered, or the environment names one or
// already decides, nothing changes.
void keep_accessibility_bridge_only_with_a_bus(GDBusConnection* session);

}  // namespace zel::platform
