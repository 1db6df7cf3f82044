/*
 * Runs a complete in-memory PNG through a one-shot GdkPixbufLoader, giving back either the image
 * or an error text.
 */
#include "shell/gtk/png.hpp"
#include "platform/glib_handles.hpp"

#include <string>

namespace zel::gtk {

Result<platform::Owned<GdkPixbuf>> decode_png(std::span<const unsigned char> png) {
  platform::Owned<GdkPixbufLoader> loader = platform::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader");
  platform::GErrorHolder error;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) != FALSE;
  // Closed even after a failed write, as the loader requires; the write's error is then kept,
  // since a GError already set must not be overwritten.
  ok = (gdk_pixbuf_loader_close(loader.get(), ok ? error.out() : nullptr) != FALSE) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pixbuf == nullptr) return fail(error.text("not a PNG"));
  // The loader owns this pixbuf, so the result needs its own reference to outlive it.
  return platform::retain(pixbuf);
}

}  // namespace zel::gtk
