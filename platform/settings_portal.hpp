// The desktop's colour scheme from the Settings portal (org.freedesktop.portal.Settings on the
// session bus, key "color-scheme" of "org.freedesktop.appearance"), which desktops that have a dark
// style set and which GTK 3 itself never reads.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>

namespace zel::platform {

enum class ColorScheme { NoPreference, Dark, Light };

// The portal's value as ReadOne gives it, or wrapped once more as the older Read does; none for
// anything but the three values the portal defines.
std::optional<ColorScheme> color_scheme_of(GVariant* value);

// Follows the portal while it lives: asks for the scheme at once without waiting for the answer,
// and calls `on_scheme` on the thread-default main context of its creation with the answer and
// with every change the portal announces after. No portal, an error or a value it does not define:
// no call. An answer that comes after a change was announced is older than it and is dropped.
class ColorSchemeWatch {
 public:
  ColorSchemeWatch(GDBusConnection* bus, std::function<void(ColorScheme)> on_scheme);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
