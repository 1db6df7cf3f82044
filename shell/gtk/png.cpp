#include "shell/gtk/png.hpp"

#include <string>

namespace zel::gtk {

Result<GdkPixbuf*> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return fail("no PNG loader");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE;
  ok = (gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) != FALSE) && ok;
  std::string message = error != nullptr ? error->message : "not a PNG";
  g_clear_error(&error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (pixbuf == nullptr) return fail(message);
  return pixbuf;
}

}  // namespace zel::gtk
