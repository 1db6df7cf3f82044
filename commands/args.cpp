/*
 * Turns the JSON arguments of a command call into C++ values, or into an error that names the key
 * and the command. The decoders share one path: look the key up, settle the absent and null cases,
 * test the JSON type, then convert. The type is tested before the value is read because the JSON
 * library throws when asked for a mismatched type, whereas callers here get a failed result.
 * Nothing is coerced: "5" is not a number, and 1 is not true. No state is kept between calls.
 */
#include "commands/args.hpp"

#include <charconv>
#include <limits>

namespace zel::commands {

namespace {

using nlohmann::json;

// The value under `key`, or null when the key is absent (or the arguments are not an object).
const json* find(const json& args, std::string_view key) {
  // Arguments that are not an object look the same as an absent key, so required decoders report a
  // missing key and optional ones give nothing. The pointer returned refers into `args` and is
  // valid only while that object lives unchanged.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// For key `id` of command `open` the full text reads: invalid argument `id` of command open:
// command open requires this key.
Error missing(std::string_view key, std::string_view command) {
  return fail(argument_error(key, command, "command " + std::string(command) + " requires this key"));
}

// What a value is, in the words of the argument error.
std::string kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_float:
      return "a number with a fraction or exponent";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // Integers are the one kind quoted by value, so that a range error shows the offending
      // number; the contents of strings, arrays and objects stay out of the message.
      return "the integer " + v.dump();
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    default:
      return "an object";
  }
}

Error mistyped(std::string_view key, std::string_view command, std::string_view expected, const json& v) {
  return fail(argument_error(key, command, "expected " + std::string(expected) + ", got " + kind(v)));
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command " + std::string(command) + ": " +
         std::string(reason);
}

Result<std::string> text_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_string()) return mistyped(key, command, "a string", *v);
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text_arg(const json& args, std::string_view key,
                                                     std::string_view command) {
  const json* v = find(args, key);
  // Null and absent are merged here, so a caller cannot tell them apart; `any_arg` keeps the
  // difference.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return mistyped(key, command, "a string or null", *v);
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::string>> optional_nonempty_text_arg(const json& args, std::string_view key,
                                                              std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  constexpr std::string_view expected = "a non-empty string or null";
  if (!v->is_string()) return mistyped(key, command, expected, *v);
  if (v->get_ref<const std::string&>().empty()) {
    // Worded here rather than through `mistyped`, which would describe the empty string only as "a
    // string" and hide the reason for the refusal.
    return fail(argument_error(key, command,
                               std::string("expected ") + std::string(expected) + ", got an empty string"));
  }
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::vector<std::pair<std::string, std::string>>> optional_text_map_arg(const json& args,
                                                                               std::string_view key,
                                                                               std::string_view command) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return pairs;
  constexpr std::string_view expected = "an object of strings or null";
  if (!v->is_object()) return mistyped(key, command, expected, *v);
  for (const auto& [name, value] : v->items()) {
    // One bad value fails the whole argument and the pairs gathered so far are dropped. Null is
    // accepted for the map itself but not for a value inside it.
    if (!value.is_string()) {
      return fail(argument_error(
          key, command,
          "expected " + std::string(expected) + ", got " + kind(value) + " for `" + name + "`"));
    }
    pairs.emplace_back(name, value.get<std::string>());
  }
  return pairs;
}

Result<bool> flag_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_boolean()) return mistyped(key, command, "true or false", *v);
  return v->get<bool>();
}

Result<std::optional<bool>> optional_flag_arg(const json& args, std::string_view key,
                                              std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return mistyped(key, command, "true, false or null", *v);
  return std::optional<bool>(v->get<bool>());
}

Result<std::uint32_t> count_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  constexpr std::string_view expected = "an integer from 0 to 4294967295";
  // number_float covers every number written with a fraction or an exponent, 3.0 and 1e2 included,
  // and integers too large for 64 bits.
  if (v->is_number_unsigned()) {
    // The JSON parser stores non-negative integers as unsigned. 4294967295 is returned; 4294967296
    // fails the comparison and drops to the error at the end, which quotes it.
    auto n = v->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (v->is_number_integer()) {
    // `is_number_integer` is true for unsigned values too, so the unsigned test has to come first.
    // What arrives here is signed: a parsed negative such as -1, which is refused, or a value
    // built in C++ from a signed type.
    auto n = v->get<std::int64_t>();
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
      return static_cast<std::uint32_t>(n);
  }
  return mistyped(key, command, expected, *v);
}

Result<std::optional<std::int64_t>> optional_i64_arg(const json& args, std::string_view key,
                                                     std::string_view command) {
  return optional_integer_arg(args, key, command, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
}

Result<std::optional<std::int64_t>> optional_integer_arg(const json& args, std::string_view key,
                                                         std::string_view command, std::int64_t min,
                                                         std::int64_t max) {
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  // number_float covers fractions, exponents and integers too large for 64 bits, as in count_arg.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    // `max >= 0` must be tested before the cast: a `max` of -1 would turn into
    // 18446744073709551615 and let every value through. Once `n <= max` holds, `n` fits a signed
    // 64-bit integer, so the cast for the `min` test keeps its value. With a range of 1 to 10, 0
    // passes the first two tests and fails the last.
    if (max >= 0 && n <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(n) >= min) {
      return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
    }
  } else if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= min && n <= max) return std::optional<std::int64_t>(n);
  }
  // Reached both by a wrong type and by an integer outside the range; the text states the bounds
  // of this call.
  return mistyped(key, command,
                  "an integer from " + std::to_string(min) + " to " + std::to_string(max) + " or null", *v);
}

Result<json> any_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  return *v;
}

Result<Channel> channel_arg(const CommandCall& call, std::string_view key, std::string_view command) {
  const json* v = find(call.args, key);
  if (v == nullptr) return missing(key, command);
  constexpr std::string_view expected = "a channel";
  if (!v->is_string()) return mistyped(key, command, expected, *v);
  const auto& s = v->get_ref<const std::string&>();
  std::string_view digits = s;
  // The prefix must be confirmed before it is cut off, since `remove_prefix` does not check what
  // it removes or whether the text is long enough.
  if (!digits.starts_with(kChannelPrefix)) return mistyped(key, command, expected, *v);
  digits.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // `from_chars` takes no sign or leading space and stops at the first non-digit, so `end` must
  // reach the end of the text: "12x" parses as 12 but is refused. An id too large for 64 bits is
  // reported through `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return mistyped(key, command, expected, *v);
  }
  // Tested after the text is parsed, so a malformed channel is reported as mistyped even when the
  // caller has no way to open one.
  if (!call.open_channel)
    return fail(argument_error(key, command, "this caller cannot receive channel messages"));
  return call.open_channel(id);
}

}  // namespace zel::commands
