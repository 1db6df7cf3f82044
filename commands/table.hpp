// A command group's table: exact names to command bodies.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/command.hpp"

namespace zel::commands {

using Command = std::function<CommandAnswer(const CommandCall& call)>;
using CommandTable = std::vector<std::pair<std::string, Command>>;

// Matches names byte for byte (no case folding, no trimming); unknown names are not handled.
CommandDispatcher table_dispatcher(CommandTable table);

// The error of a failed decoding or operation, as a command answer.
template <class T>
Error error_of(const Result<T>& result) {
  return Error{result.error()};
}

}  // namespace zel::commands
