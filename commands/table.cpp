/*
 * Answers commands by looking their names up in a table, and lists those names again from the
 * finished dispatcher.
 */
#include "commands/table.hpp"

#include <memory>

namespace zel::commands {

namespace {

// A named type, so that the names of a table can be read back from its dispatcher.
struct TableDispatch {
  std::shared_ptr<const CommandTable> table;

  std::optional<CommandAnswer> operator()(std::string_view name, const CommandCall& call) const {
    for (const auto& [command, run] : *table) {
      // Searches in table order, so if a name appears twice the first entry runs.
      if (command == name) return run(call);
    }
    return std::nullopt;
  }
};

}  // namespace

CommandDispatcher table_dispatcher(CommandTable table) {
  // Copies of the dispatcher share this one table, which nothing changes afterwards.
  return TableDispatch{std::make_shared<const CommandTable>(std::move(table))};
}

std::vector<std::string> table_command_names(const CommandDispatcher& dispatcher) {
  std::vector<std::string> names;
  // target gives null when the dispatcher is empty or holds another type, and the list then stays
  // empty.
  if (const auto* dispatch = dispatcher.target<TableDispatch>()) {
    for (const auto& entry : *dispatch->table) names.push_back(entry.first);
  }
  return names;
}

std::vector<std::string> page_command_names(std::span<const CommandGroup> groups) {
  std::vector<std::string> names;
  for (const CommandGroup& group : groups) {
    for (const std::string& command : table_command_names(group.dispatch)) {
      names.push_back("plugin:" + group.name + "|" + command);
    }
  }
  return names;
}

}  // namespace zel::commands
