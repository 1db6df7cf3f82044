#include "commands/table.hpp"

#include <memory>

namespace zel::commands {

CommandDispatcher table_dispatcher(CommandTable table) {
  auto shared = std::make_shared<const CommandTable>(std::move(table));
  return [shared](std::string_view name, const CommandCall& call) -> std::optional<CommandAnswer> {
    for (const auto& [command, run] : *shared) {
      if (command == name) return run(call);
    }
    return std::nullopt;
  };
}

}  // namespace zel::commands
