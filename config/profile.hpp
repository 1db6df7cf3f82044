// The platform profile the client is built for: which desktop's values and file formats it uses.
#pragma once

#include <string_view>

#include "zel/build_settings.hpp"

namespace zel::config {

enum class Profile { Linux, Macos };

// The build's profile (the ZEL_PLATFORM_PROFILE setting).
inline constexpr Profile kProfile =
    std::string_view(build::kPlatformProfile) == "macos" ? Profile::Macos : Profile::Linux;

constexpr std::string_view profile_name(Profile profile) {
  return profile == Profile::Macos ? "macos" : "linux";
}

}  // namespace zel::config
