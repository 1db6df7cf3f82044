/*
 * Returns the text of ZEL_APP_VERSION, fixed when this unit is compiled.
 */
#include "config/version.hpp"

namespace zel::config {

std::string_view app_version() { return ZEL_APP_VERSION; }

}  // namespace zel::config
