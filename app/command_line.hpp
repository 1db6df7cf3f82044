// The command line: --help and --version answer and end the process before anything starts (no
// window, no bus name, no log); --hidden starts the client resident. Every other argument is
// ignored, as it always was.
#pragma once

#include <optional>

namespace zel::app {

// The exit status when the arguments asked for an answer rather than the client (0 after --help
// or --version), nothing otherwise. Writes the answer to standard output.
std::optional<int> answer_command_line(int argc, char** argv);

}  // namespace zel::app
