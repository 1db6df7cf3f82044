// Whether a program that an update would install runs on this machine at all.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace zel::updater {

// Runs `program --version` (standard input and error closed, nothing but standard output read) and
// checks that its first line is exactly `expected`. A program that cannot start here (another
// architecture, a missing library, not a program), fails, answers otherwise or takes longer than
// `limit` is refused with the reason.
Result<void> check_program_version(const std::filesystem::path& program, const std::string& expected,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zel::updater
