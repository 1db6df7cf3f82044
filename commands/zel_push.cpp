/*
 * Gives the push commands an entry in the command table, so that a call gets a definite error. The
 * two commands whose arguments are decoded report a malformed one first and answer "unsupported"
 * only when decoding succeeds; the other five answer "unsupported" without looking at theirs.
 */
#include "commands/zel_push.hpp"

#include "commands/args.hpp"
#include "commands/table.hpp"

namespace zel::commands {

namespace {

CommandAnswer unsupported(const CommandCall&) { return fail("unsupported"); }

CommandAnswer push_show(const CommandCall& call) {
  constexpr std::string_view cmd = "push_show";
  // The decoded values are dropped, as only a decoding error matters. The order decides which
  // error is told: with both items and origin malformed, the caller hears about items.
  if (auto items = any_arg(call.args, "items", cmd); !items) return error_of(items);
  if (auto overflow = optional_i64_arg(call.args, "overflow", cmd); !overflow) return error_of(overflow);
  if (auto origin = text_arg(call.args, "origin", cmd); !origin) return error_of(origin);
  return fail("unsupported");
}

CommandAnswer push_set_context(const CommandCall& call) {
  constexpr std::string_view cmd = "push_set_context";
  if (auto user = optional_text_arg(call.args, "userKey", cmd); !user) return error_of(user);
  if (auto path = optional_text_arg(call.args, "path", cmd); !path) return error_of(path);
  return fail("unsupported");
}

}  // namespace

CommandGroup zel_push_group() {
  CommandTable table{
      {"push_show", push_show},           {"push_set_context", push_set_context},
      {"push_token", unsupported},        {"push_clear", unsupported},
      {"push_status", unsupported},       {"push_take_tap", unsupported},
      {"push_delete_token", unsupported},
  };
  return CommandGroup{kZelPushGroup, table_dispatcher(std::move(table))};
}

}  // namespace zel::commands
