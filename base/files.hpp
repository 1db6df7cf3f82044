// Writing a file whole, so that nobody ever reads a part of it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace zel::base {

// Replaces `file` with `contents` in one step: they go to a new file beside it, which is flushed to
// disk and given `mode` (exactly, whatever the umask) before it is renamed over `file`. A reader
// sees the old file or the new one; a failure leaves the old one and no temporary file. A symbolic
// link at `file` is replaced, not followed. The folder must exist. Errors read "cannot write
// <file>: <reason>".
Result<void> replace_file(const std::filesystem::path& file, std::string_view contents, mode_t mode);

}  // namespace zel::base
