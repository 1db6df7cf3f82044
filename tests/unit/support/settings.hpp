// The addresses the tests build from the build's own settings, so that they hold for any host
// names and asset scheme a build is configured with.
#pragma once

#include <string>

#include "zel/build_settings.hpp"

namespace zel::test {

inline const std::string kProduction = std::string("https://") + build::kProductionHost;
inline const std::string kStaging = std::string("https://") + build::kStagingHost;
inline const std::string kExternal = std::string("https://") + build::kSmokeExternalHost;
inline const std::string kPreviewFeedback = std::string("https://") + build::kPreviewFeedbackHost;
inline const std::string kUpdates = std::string("https://") + build::kUpdateHost;
// "zel:" for the default scheme.
inline const std::string kAssetProtocol = std::string(build::kAssetScheme) + ":";
// The boot page, "zel://localhost/index.html" by default.
inline const std::string kBootPage = std::string(build::kAssetScheme) + "://localhost/index.html";
// The asset scheme's web host, which stands in for the boot page elsewhere.
inline const std::string kAssetWebHost = std::string(build::kAssetScheme) + ".localhost";

}  // namespace zel::test
