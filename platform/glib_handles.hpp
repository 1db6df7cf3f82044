// Owning holders for GLib handles, so that every reference taken is let go on every path.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace zel::platform {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One reference to a GObject of type T.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// Takes over a reference the caller already holds (a constructor's, a *_get_*_ref()'s).
template <class T>
Owned<T> adopt(T* object) {
  return Owned<T>(object);
}

// Takes a new reference to an object someone else owns.
template <class T>
Owned<T> retain(T* object) {
  return Owned<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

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

// Text from GLib that the caller must free (g_free).
struct GFreeDeleter {
  void operator()(gpointer data) const { g_free(data); }
};
using OwnedText = std::unique_ptr<char, GFreeDeleter>;

inline std::string take_text(char* text) {
  OwnedText owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace zel::platform
