// The "zel-push" command group: push messaging, which this desktop client does not perform. Every
// command decodes its arguments and answers "unsupported".
#pragma once

#include "commands/command.hpp"

namespace zel::commands {

inline constexpr const char* kZelPushGroup = "zel-push";

CommandGroup zel_push_group();

}  // namespace zel::commands
