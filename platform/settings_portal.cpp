#include "platform/settings_portal.hpp"

#include <cstring>
#include <utility>

#include "platform/glib_handles.hpp"

namespace zel::platform {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

}  // namespace

struct ColorSchemeWatch::State {
  Owned<GDBusConnection> bus;
  std::function<void(ColorScheme)> on_scheme;
  Owned<GCancellable> cancellable = adopt(g_cancellable_new());
  guint subscription = 0;
  bool alive = true;
  bool changed = false;  // a change was announced: an answer still on its way is older
};

namespace {

using State = ColorSchemeWatch::State;
using StateRef = std::shared_ptr<State>;

// An answer on its way: the state it is for and whether it is the newer call.
struct Asking {
  StateRef state;
  bool read_one = true;
};

void ask(const StateRef& state, bool read_one);

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  // The call's own record, handed to it in ask() and let go here.
  const std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  GErrorHolder error;
  Owned<GVariant> reply =
      adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  State& state = *asking->state;
  if (!state.alive) return;
  if (!reply) {
    // Portals before version 2 have only Read.
    if (asking->read_one && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      ask(asking->state, false);
    }
    return;
  }
  if (state.changed) return;
  Owned<GVariant> value = adopt(g_variant_get_child_value(reply.get(), 0));
  if (std::optional<ColorScheme> scheme = color_scheme_of(value.get())) state.on_scheme(*scheme);
}

void ask(const StateRef& state, bool read_one) {
  g_dbus_connection_call(state->bus.get(), kPortalService, kPortalPath, kPortalInterface,
                         read_one ? "ReadOne" : "Read", g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable.get(),
                         on_answer, new Asking{state, read_one});
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
  State& state = **static_cast<StateRef*>(data);
  if (!state.alive || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(params, "(&s&sv)", &name_space, &key, &raw);
  Owned<GVariant> value = adopt(raw);
  if (std::strcmp(name_space, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
  std::optional<ColorScheme> scheme = color_scheme_of(value.get());
  if (!scheme) return;
  state.changed = true;
  state.on_scheme(*scheme);
}

}  // namespace

std::optional<ColorScheme> color_scheme_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  Owned<GVariant> current = retain(value);
  // ReadOne's value is a variant, Read's a variant in a variant; deeper is no answer of a portal.
  for (int depth = 0; depth < 2 && g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT); ++depth) {
    current = adopt(g_variant_get_variant(current.get()));
  }
  if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(current.get())) {
    case 0:
      return ColorScheme::NoPreference;
    case 1:
      return ColorScheme::Dark;
    case 2:
      return ColorScheme::Light;
    default:
      return std::nullopt;
  }
}

ColorSchemeWatch::ColorSchemeWatch(GDBusConnection* bus, std::function<void(ColorScheme)> on_scheme)
    : state_(std::make_shared<State>()) {
  if (bus == nullptr) return;
  state_->bus = retain(bus);
  state_->on_scheme = std::move(on_scheme);
  // Subscribed before asking, so that no change falls between the answer and the subscription.
  state_->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalService, kPortalInterface, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, new StateRef(state_),
      // GDBus may still deliver a signal after the unsubscription, until it lets go of this.
      [](gpointer data) { delete static_cast<StateRef*>(data); });
  ask(state_, true);
}

ColorSchemeWatch::~ColorSchemeWatch() {
  state_->alive = false;
  if (!state_->bus) return;
  g_cancellable_cancel(state_->cancellable.get());
  g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

}  // namespace zel::platform
