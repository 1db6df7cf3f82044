// The engine's web context as the client sets it up, shared with the benchmarks' floor so that both
// run the same engine configuration.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace zel::gtk {

// Cookies kept on disk in data_dir/cookies.sqlite (the service's sign-in survives a restart), local
// storage in data_dir and caches in cache_dir. The caller owns the returned reference.
WebKitWebContext* new_persistent_web_context(const std::string& data_dir, const std::string& cache_dir,
                                             unsigned memory_limit_mib);

// The engine's default folders, for a user without a data or cache folder of the client's own.
WebKitWebContext* new_default_web_context(unsigned memory_limit_mib);

}  // namespace zel::gtk
