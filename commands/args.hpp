// Typed decoding of a command's named arguments. Each decoder reads one key of the call's argument
// object; a missing or mistyped value gives the argument error, which names the key and the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "commands/command.hpp"

namespace zel::commands {

// A string.
Result<std::string> text_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// A string; null or an absent key give nothing.
Result<std::optional<std::string>> optional_text_arg(const nlohmann::json& args, std::string_view key,
                                                     std::string_view command);
// A string that is not empty; null or an absent key give nothing.
Result<std::optional<std::string>> optional_nonempty_text_arg(const nlohmann::json& args,
                                                              std::string_view key, std::string_view command);
// An object whose values are all strings, as its name-value pairs in name order; null or an absent
// key give none.
Result<std::vector<std::pair<std::string, std::string>>> optional_text_map_arg(const nlohmann::json& args,
                                                                               std::string_view key,
                                                                               std::string_view command);
// true or false.
Result<bool> flag_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// true or false; null or an absent key give nothing.
Result<std::optional<bool>> optional_flag_arg(const nlohmann::json& args, std::string_view key,
                                              std::string_view command);
// An integer from 0 to 4294967295, written without fraction or exponent.
Result<std::uint32_t> count_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// A signed 64-bit integer, written without fraction or exponent; null or an absent key give nothing.
Result<std::optional<std::int64_t>> optional_i64_arg(const nlohmann::json& args, std::string_view key,
                                                     std::string_view command);
// An integer from `min` to `max`, written without fraction or exponent; null or an absent key give
// nothing.
Result<std::optional<std::int64_t>> optional_integer_arg(const nlohmann::json& args, std::string_view key,
                                                         std::string_view command, std::int64_t min,
                                                         std::int64_t max);
// Any JSON value, null included; only an absent key is refused.
Result<nlohmann::json> any_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// A channel the page passed (a `__ZEL_IPC__.Channel`), opened for sending.
Result<Channel> channel_arg(const CommandCall& call, std::string_view key, std::string_view command);

// The argument error text.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// How a channel travels inside the arguments: this prefix and the channel's decimal id.
inline constexpr std::string_view kChannelPrefix = "__ZEL_CHANNEL__:";

}  // namespace zel::commands
