#include "shell/gtk/window_icon.hpp"

#include <cstddef>

namespace zel::gtk {

extern const unsigned char kWindowIcon16[], kWindowIcon32[], kWindowIcon48[], kWindowIcon64[],
    kWindowIcon128[], kWindowIcon256[];
extern const std::size_t kWindowIcon16Size, kWindowIcon32Size, kWindowIcon48Size, kWindowIcon64Size,
    kWindowIcon128Size, kWindowIcon256Size;

namespace {

GdkPixbuf* decode_png(const unsigned char* data, std::size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, data, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void set_default_window_icon() {
  const struct {
    const unsigned char* data;
    std::size_t size;
  } sizes[] = {{kWindowIcon16, kWindowIcon16Size},   {kWindowIcon32, kWindowIcon32Size},
               {kWindowIcon48, kWindowIcon48Size},   {kWindowIcon64, kWindowIcon64Size},
               {kWindowIcon128, kWindowIcon128Size}, {kWindowIcon256, kWindowIcon256Size}};
  GList* icons = nullptr;
  for (const auto& s : sizes) {
    if (GdkPixbuf* pixbuf = decode_png(s.data, s.size)) icons = g_list_append(icons, pixbuf);
  }
  // Every window of the client, dialogs included; the window manager picks the size it shows.
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace zel::gtk
