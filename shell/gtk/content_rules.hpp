// The content rules of a window (shell/frame_rules.hpp) on WebKitGTK: compiled once and stored,
// added to the window's content manager, and the error by which the view reports a load they
// stopped. Which frame a load is for is worked out from these facts by shell/frame_tracker.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace zel::gtk {

// Compiles the rules (into the application's cache folder, a private temporary folder when that is
// not writable) and adds them to `content`; `done` is called on the main thread with whether they
// apply and, when they do not, the engine's error.
void install_frame_rules(WebKitUserContentManager* content, const std::string& cache_dir,
                         std::function<void(bool applied, const std::string& error)> done);

// The engine's error for a load its content rules stopped (WebKitPolicyError, not in the public
// enum as of 2.50).
bool stopped_by_content_rules(const GError* error);

}  // namespace zel::gtk
