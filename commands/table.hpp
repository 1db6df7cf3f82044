// A command group's table: exact names to command bodies.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"

namespace zel::commands {

using Command = std::function<CommandAnswer(const CommandCall& call)>;
using CommandTable = std::vector<std::pair<std::string, Command>>;

// Matches names byte for byte (no case folding, no trimming); unknown names are not handled.
CommandDispatcher table_dispatcher(CommandTable table);

// The names a dispatcher made by table_dispatcher answers, in table order; none for any other.
std::vector<std::string> table_command_names(const CommandDispatcher& dispatcher);

// Every command the groups' tables hold, as a page names it: "plugin:<group>|<command>".
std::vector<std::string> page_command_names(std::span<const CommandGroup> groups);

// The error of a failed decoding or operation, as a command answer.
template <class T>
Error error_of(const Result<T>& result) {
  return Error{result.error()};
}

}  // namespace zel::commands
