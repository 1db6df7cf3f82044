// Embedded PNG images as GDK pixbufs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

#include "base/result.hpp"
#include "platform/glib_handles.hpp"

namespace zel::gtk {

// The decoded image; the decoder's reason when it is no PNG.
Result<platform::Owned<GdkPixbuf>> decode_png(std::span<const unsigned char> png);

}  // namespace zel::gtk
