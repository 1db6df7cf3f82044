// How the shell's holders (platform/glib_handles.hpp) let go of WebKitGTK's boxed types, which
// platform/ cannot see.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/glib_handles.hpp"

namespace zel::platform {

template <>
struct HandleTraits<WebKitUserScript>
    : CountedHandle<WebKitUserScript, webkit_user_script_unref, webkit_user_script_ref> {};
template <>
struct HandleTraits<WebKitUserContentFilter>
    : CountedHandle<WebKitUserContentFilter, webkit_user_content_filter_unref,
                    webkit_user_content_filter_ref> {};
template <>
struct HandleTraits<WebKitScriptMessageReply>
    : CountedHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref,
                    webkit_script_message_reply_ref> {};
template <>
struct HandleTraits<WebKitMemoryPressureSettings>
    : SoleHandle<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> {};

}  // namespace zel::platform
