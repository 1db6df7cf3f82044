/*
 * Decodes the PNG images linked in as byte arrays and hands the ones that decode to GTK as one
 * default icon list.
 */
#include "shell/gtk/window_icon.hpp"

#include <cstddef>

#include "platform/glib_handles.hpp"
#include "shell/gtk/png.hpp"

namespace zel::gtk {

extern const unsigned char kWindowIcon16[], kWindowIcon32[], kWindowIcon48[], kWindowIcon64[],
    kWindowIcon128[], kWindowIcon256[];
// The arrays are declared without bounds, so sizeof cannot measure them here; each length has to
// come from its own constant.
extern const std::size_t kWindowIcon16Size, kWindowIcon32Size, kWindowIcon48Size, kWindowIcon64Size,
    kWindowIcon128Size, kWindowIcon256Size;

void set_default_window_icon() {
  const struct {
    const unsigned char* data;
    std::size_t size;
  } sizes[] = {{kWindowIcon16, kWindowIcon16Size},   {kWindowIcon32, kWindowIcon32Size},
               {kWindowIcon48, kWindowIcon48Size},   {kWindowIcon64, kWindowIcon64Size},
               {kWindowIcon128, kWindowIcon128Size}, {kWindowIcon256, kWindowIcon256Size}};
  platform::OwnedObjectList icons;
  for (const auto& s : sizes) {
    // An image that fails to decode is left out and the others still count. The list is released
    // before the append because g_list_append returns the head to keep, and the decoded image's
    // reference moves into the list.
    if (Result<platform::Owned<GdkPixbuf>> pixbuf = decode_png({s.data, s.size}))
      icons.reset(g_list_append(icons.release(), pixbuf.value().release()));
  }
  // Every window of the client, dialogs included; the window manager picks the size it shows.
  gtk_window_set_default_icon_list(icons.get());
}

}  // namespace zel::gtk
