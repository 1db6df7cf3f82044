/*
 * Checks a command's JSON arguments by hand and turns them into C++ values, so wrong input comes
 * back as an error result with a readable text. The decoders look their key up through one shared
 * helper, then test the JSON type before reading the value. Absent keys and unsuitable values take
 * separate error paths, and both end in the same text builder. Nothing is kept between calls; the
 * channel decoder alone also needs the call itself, because it finishes by running the call's
 * opener.
 */
#include "commands/args.hpp"

#include <charconv>
#include <limits>

namespace zel::commands {

namespace {

using nlohmann::json;

// The value under `key`, or null when the key is absent (or the arguments are not an object).
const json* find(const json& args, std::string_view key) {
  // The pointer leads into `args` and is good only while that object lives. A null pointer means
  // no such key, whereas a key holding JSON null gives a valid pointer, so callers can tell the
  // two apart.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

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
      // Integers are the one kind shown with their value, since an integer can have the right type
      // and still be out of range.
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
  // The pointer test must come first, as an absent key leaves nothing to dereference.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return mistyped(key, command, "a string or null", *v);
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> flag_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  if (!v->is_boolean()) return mistyped(key, command, "true or false", *v);
  return v->get<bool>();
}

Result<std::uint32_t> count_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  constexpr std::string_view expected = "an integer from 0 to 4294967295";
  // number_float covers every number written with a fraction or an exponent, 3.0 and 1e2 included,
  // and integers too large for 64 bits.
  if (v->is_number_unsigned()) {
    // 4294967295 passes; 4294967296 fails the test and falls through to the error at the end, just
    // as a wrong type does.
    auto n = v->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (v->is_number_integer()) {
    // The JSON library's parser stores only negative integers as signed, but a value built in C++
    // from an int can be signed and non-negative, so the range is checked here too.
    auto n = v->get<std::int64_t>();
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
      return static_cast<std::uint32_t>(n);
  }
  return mistyped(key, command, expected, *v);
}

Result<std::optional<std::int64_t>> optional_i64_arg(const json& args, std::string_view key,
                                                     std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  constexpr std::string_view expected = "an integer from -9223372036854775808 to 9223372036854775807 or null";
  if (v->is_number_unsigned()) {
    // Unsigned has to be tested first because is_number_integer() is also true for unsigned
    // values. Without this branch 9223372036854775808 would wrap to a negative number instead of
    // being refused.
    auto n = v->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
    }
  } else if (v->is_number_integer()) {
    return std::optional<std::int64_t>(v->get<std::int64_t>());
  }
  return mistyped(key, command, expected, *v);
}

Result<json> any_arg(const json& args, std::string_view key, std::string_view command) {
  const json* v = find(args, key);
  if (v == nullptr) return missing(key, command);
  // A JSON null is returned as a value here, not treated as missing.
  return *v;
}

Result<Channel> channel_arg(const CommandCall& call, std::string_view key, std::string_view command) {
  const json* v = find(call.args, key);
  if (v == nullptr) return missing(key, command);
  constexpr std::string_view expected = "a channel";
  if (!v->is_string()) return mistyped(key, command, expected, *v);
  // A reference avoids copying the string; `digits` is a view into it.
  const auto& s = v->get_ref<const std::string&>();
  std::string_view digits = s;
  if (!digits.starts_with(kChannelPrefix)) return mistyped(key, command, expected, *v);
  digits.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole remainder must be one decimal number that fits 64 bits: after the prefix, "7" gives
  // 7, while "7x" stops early, "-1" and an empty rest do not parse, and an overflow sets `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return mistyped(key, command, expected, *v);
  }
  // Calling an empty std::function would throw, so a caller without an opener gets an argument
  // error.
  if (!call.open_channel)
    return fail(argument_error(key, command, "this caller cannot receive channel messages"));
  return call.open_channel(id);
}

}  // namespace zel::commands
