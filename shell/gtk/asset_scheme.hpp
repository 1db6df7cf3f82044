/*
 * Lets a web context load the packaged assets by address.
 */
#pragma once

#include <webkit2/webkit2.h>

namespace zel::gtk {

void register_asset_scheme(WebKitWebContext* context);

}  // namespace zel::gtk
