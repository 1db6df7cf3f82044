// The version this build of the client is. It lives in a translation unit of its own so that a
// build can link the same program with another version (the update tests' release builds).
#pragma once

#include <string_view>

namespace zel::config {

std::string_view app_version();

}  // namespace zel::config
