/*
 * Copies a launch token between environment variables only if it is non-empty UTF-8, but drops the
 * original regardless.
 */
#include "platform/activation.hpp"

#include <glib.h>

namespace zel::platform {

void adopt_activation_token() {
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token == nullptr) return;
  if (*token != '\0' && g_utf8_validate(token, -1, nullptr)) g_setenv("DESKTOP_STARTUP_ID", token, FALSE);
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace zel::platform
