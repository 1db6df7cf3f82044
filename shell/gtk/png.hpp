// Embedded PNG images as GDK pixbufs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

#include "base/result.hpp"

namespace zel::gtk {

// The decoded image, owned by the caller (g_object_unref); the decoder's reason when it is no PNG.
Result<GdkPixbuf*> decode_png(std::span<const unsigned char> png);

}  // namespace zel::gtk
