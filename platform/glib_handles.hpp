// Owning holders for GLib handles, so that every reference taken is let go on every path.
//
// The one style for GLib lifetimes in this client: a handle the code owns goes into a holder of
// this file (Owned<T> with adopt/retain/into, OwnedText/take_text, OwnedStrv, OwnedObjectList,
// GErrorHolder) at the call that hands it over, and the holder lets it go. GLib's g_autoptr,
// g_autofree and g_steal_pointer are not used. A manual release (g_object_unref, g_free, ...) is
// written only where a callback owns the lifetime (a record handed to an async call and freed in
// its callback, a GDestroyNotify), with a comment saying why.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace zel::platform {

// How a handle of type T is let go (release), shared (share: a new reference) and taken over
// (take). T is a GObject type unless a specialization below names its own calls.
template <class T>
struct HandleTraits {
  static void release(T* handle) { g_object_unref(handle); }
  static T* share(T* handle) { return static_cast<T*>(g_object_ref(handle)); }
  static T* take(T* handle) { return handle; }
};

// A reference-counted GLib type.
template <class T, void (*Unref)(T*), T* (*Ref)(T*)>
struct CountedHandle {
  static void release(T* handle) { Unref(handle); }
  static T* share(T* handle) { return Ref(handle); }
  static T* take(T* handle) { return handle; }
};

// A GLib type with a single owner: it can be taken over, never shared.
template <class T, void (*Free)(T*)>
struct SoleHandle {
  static void release(T* handle) { Free(handle); }
  static T* take(T* handle) { return handle; }
};

template <>
struct HandleTraits<GVariant> : CountedHandle<GVariant, g_variant_unref, g_variant_ref> {
  // A floating value (g_variant_new...) becomes the holder's own; a full reference is kept as it is.
  static GVariant* take(GVariant* value) { return g_variant_take_ref(value); }
};
template <>
struct HandleTraits<GSource> : CountedHandle<GSource, g_source_unref, g_source_ref> {};
template <>
struct HandleTraits<GBytes> : CountedHandle<GBytes, g_bytes_unref, g_bytes_ref> {};
template <>
struct HandleTraits<GKeyFile> : CountedHandle<GKeyFile, g_key_file_unref, g_key_file_ref> {};
template <>
struct HandleTraits<GMainContext> : CountedHandle<GMainContext, g_main_context_unref, g_main_context_ref> {};
template <>
struct HandleTraits<GMainLoop> : CountedHandle<GMainLoop, g_main_loop_unref, g_main_loop_ref> {};
template <>
struct HandleTraits<GUri> : CountedHandle<GUri, g_uri_unref, g_uri_ref> {};
template <>
struct HandleTraits<GDBusNodeInfo>
    : CountedHandle<GDBusNodeInfo, g_dbus_node_info_unref, g_dbus_node_info_ref> {};
template <>
struct HandleTraits<GError> : SoleHandle<GError, g_error_free> {};
template <>
struct HandleTraits<GOptionContext> : SoleHandle<GOptionContext, g_option_context_free> {};
// Owned<GList>: the links of a list whose items belong to someone else ("transfer container").
template <>
struct HandleTraits<GList> : SoleHandle<GList, g_list_free> {};
// Owned<char>: text to be g_free'd.
template <>
struct HandleTraits<char> {
  static void release(char* text) { g_free(text); }
  static char* take(char* text) { return text; }
};
// Owned<char*>: a NULL-terminated string array to be g_strfreev'd.
template <>
struct HandleTraits<char*> : SoleHandle<char*, g_strfreev> {};

struct Release {
  template <class T>
  void operator()(T* handle) const {
    HandleTraits<T>::release(handle);
  }
};

// One owned handle of type T (one reference, for the counted types).
template <class T>
using Owned = std::unique_ptr<T, Release>;

using OwnedText = Owned<char>;
using OwnedStrv = Owned<char*>;

// Takes over a handle the caller already holds (a constructor's, a *_new(), a *_get_*_ref()'s).
template <class T>
[[nodiscard]] Owned<T> adopt(T* handle) {
  return Owned<T>(handle != nullptr ? HandleTraits<T>::take(handle) : nullptr);
}

// Takes a new reference to a handle someone else owns.
template <class T>
[[nodiscard]] Owned<T> retain(T* handle) {
  return Owned<T>(handle != nullptr ? HandleTraits<T>::share(handle) : nullptr);
}

// For a call that hands a handle over through a `T**` argument, as adopt() does for a returned one:
// `OwnedStrv argv; g_shell_parse_argv(line, &argc, into(argv), nullptr);`. What the holder had is let
// go first; what the call left is held once the statement ends. Not for varargs calls (g_variant_get),
// which cannot convert it.
template <class T>
class OutParam {
 public:
  explicit OutParam(Owned<T>& holder) : holder_(holder) { holder_.reset(); }
  ~OutParam() { holder_ = adopt(slot_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator T**() { return &slot_; }

 private:
  Owned<T>& holder_;
  T* slot_ = nullptr;
};

template <class T>
[[nodiscard]] OutParam<T> into(Owned<T>& holder) {
  return OutParam<T>(holder);
}

// A list of GObjects that owns both its links and a reference to each item ("transfer full").
struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using OwnedObjectList = std::unique_ptr<GList, ObjectListFree>;

// A GError filled in by a call: `GErrorHolder error; call(..., error.out());`.
class GErrorHolder {
 public:
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  // The error's message, or `otherwise` when the call failed without one.
  std::string text(const char* otherwise) const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : otherwise;
  }
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

// Text from GLib that the caller must free, as a string (empty for none).
inline std::string take_text(char* text) {
  OwnedText owned = adopt(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace zel::platform
