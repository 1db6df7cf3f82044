/*
 * Decodes the embedded icons one by one into a list and hands it to GTK as the default for
 * windows.
 */
#include "shell/gtk/window_icon.hpp"

#include <cstddef>

#include "shell/gtk/png.hpp"

namespace zel::gtk {

// The sizes come separately because sizeof cannot be applied to an array declared without its
// bound.
extern const unsigned char kWindowIcon16[], kWindowIcon32[], kWindowIcon48[], kWindowIcon64[],
    kWindowIcon128[], kWindowIcon256[];
extern const std::size_t kWindowIcon16Size, kWindowIcon32Size, kWindowIcon48Size, kWindowIcon64Size,
    kWindowIcon128Size, kWindowIcon256Size;

void set_default_window_icon() {
  const struct {
    const unsigned char* data;
    std::size_t size;
  } sizes[] = {{kWindowIcon16, kWindowIcon16Size},   {kWindowIcon32, kWindowIcon32Size},
               {kWindowIcon48, kWindowIcon48Size},   {kWindowIcon64, kWindowIcon64Size},
               {kWindowIcon128, kWindowIcon128Size}, {kWindowIcon256, kWindowIcon256Size}};
  GList* icons = nullptr;
  for (const auto& s : sizes) {
    // An image that fails to decode is skipped, and the others still serve.
    if (Result<GdkPixbuf*> pixbuf = decode_png({s.data, s.size}))
      icons = g_list_append(icons, pixbuf.value());
  }
  // Every window of the client, dialogs included; the window manager picks the size it shows.
  gtk_window_set_default_icon_list(icons);
  // GTK keeps its own list and references, so this frees the list and the references decode_png
  // gave.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace zel::gtk
