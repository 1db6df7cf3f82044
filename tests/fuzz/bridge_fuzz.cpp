// Fuzz target for what the page sends over the bridge: the lines the bridge's script puts before a
// call, the id read for a reply to a call that does not parse, the reply itself, and the typed
// decoding of a command's arguments. Every input ends in a value or an error value, never a throw;
// a decoded call encoded again decodes to the same call; each decoder accepts exactly the values its
// header promises and names the key and command when it refuses one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "shell/page_wire.hpp"

namespace {

using nlohmann::json;
using zel::commands::kChannelPrefix;

// Prints the input by explicit length because the view need not end in a NUL; the printout still
// stops at a NUL byte inside it. The abort is what makes the fuzzer count the input as a failure,
// and since this never returns, code after a failed check can rely on the condition checked.
[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

// The replace handler matters: the default dump throws on invalid UTF-8, and a failing case must
// still be printable.
std::string show(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Call only with a failed result. The error must start with the prefix built from an empty detail
// and be longer than it, so a message that names key and command but gives no reason fails too.
template <class T>
void check_refusal(const zel::Result<T>& result, std::string_view key, std::string_view command,
                   std::string_view input) {
  const std::string prefix = zel::commands::argument_error(key, command, "");
  if (result.error().size() <= prefix.size() || result.error().compare(0, prefix.size(), prefix) != 0)
    report("argument error does not name the key and command", input, result.error());
}

// Unsigned is tested first because the library also reports unsigned numbers as integers, and
// reading a huge one as signed would change its value. A float such as 5.0 is refused, although it
// is whole.
bool is_u32(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
  }
  return false;
}

// The range check is for unsigned values only: 9223372036854775807 fits, one more does not, and a
// negative number is always in range.
bool is_i64(const json& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}

// The channel id a value carries, decoded here without the product's code.
std::optional<std::uint64_t> channel_id(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  if (!s.starts_with(kChannelPrefix)) return std::nullopt;
  s.remove_prefix(kChannelPrefix.size());
  // The bare prefix is no id; without this the loop would be skipped and 0 returned.
  if (s.empty()) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With id 1844674407370955161, digit 5 passes and gives
    // the largest 64-bit value; digit 6 lowers the bound to 1844674407370955160 and is refused.
    if (id > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

// Runs every decoder over one key and holds each to what it promises.
void check_key(const json& args, const std::string& key, const std::string& command, std::string_view input) {
  // Stays null both when the arguments are not an object and when the key is absent, so the
  // decoders are held to the same answer in both cases.
  const json* v = nullptr;
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) v = &*it;
  }
  namespace c = zel::commands;

  const auto text = c::text_arg(args, key, command);
  // A wrong decision ends the process here, so on the next line an accepted result implies that
  // `v` is set and may be dereferenced. The checks below follow the same order for the same
  // reason.
  if (text.ok() != (v != nullptr && v->is_string())) report("text_arg decided wrongly", input, key);
  if (text.ok() && text.value() != v->get<std::string>()) report("text_arg changed the value", input, key);
  if (!text.ok()) check_refusal(text, key, command, input);

  const auto optional_text = c::optional_text_arg(args, key, command);
  const bool optional_text_fits = v == nullptr || v->is_null() || v->is_string();
  if (optional_text.ok() != optional_text_fits) report("optional_text_arg decided wrongly", input, key);
  // Null and an absent key must both succeed with no value; only a string may give one.
  if (optional_text.ok() && optional_text.value().has_value() != (v != nullptr && v->is_string()))
    report("optional_text_arg gave a value for null or absent", input, key);
  if (!optional_text.ok()) check_refusal(optional_text, key, command, input);

  const auto flag = c::flag_arg(args, key, command);
  if (flag.ok() != (v != nullptr && v->is_boolean())) report("flag_arg decided wrongly", input, key);
  if (flag.ok() && flag.value() != v->get<bool>()) report("flag_arg changed the value", input, key);
  if (!flag.ok()) check_refusal(flag, key, command, input);

  const auto count = c::count_arg(args, key, command);
  if (count.ok() != (v != nullptr && is_u32(*v))) report("count_arg decided wrongly", input, key);
  // Compared as JSON numbers, so it does not matter which integer type holds the parsed value.
  if (count.ok() && json(count.value()) != *v) report("count_arg changed the value", input, key);
  if (!count.ok()) check_refusal(count, key, command, input);

  const auto i64 = c::optional_i64_arg(args, key, command);
  const bool i64_fits = v == nullptr || v->is_null() || is_i64(*v);
  if (i64.ok() != i64_fits) report("optional_i64_arg decided wrongly", input, key);
  if (i64.ok() && i64.value().has_value() && json(*i64.value()) != *v)
    report("optional_i64_arg changed the value", input, key);
  if (!i64.ok()) check_refusal(i64, key, command, input);

  const auto any = c::any_arg(args, key, command);
  if (any.ok() != (v != nullptr)) report("any_arg decided wrongly", input, key);
  if (any.ok() && any.value() != *v) report("any_arg changed the value", input, key);
  if (!any.ok()) check_refusal(any, key, command, input);

  zel::CommandCall call;
  if (args.is_object()) call.args = args;
  // Tried first with no opener set: this must be refused even when the key holds a well-formed
  // channel id.
  const auto channel_without_opener = c::channel_arg(call, key, command);
  if (channel_without_opener.ok()) report("channel_arg opened a channel without an opener", input, key);
  check_refusal(channel_without_opener, key, command, input);
  call.open_channel = [](std::uint64_t id) { return zel::Channel{id, {}}; };
  const auto channel = c::channel_arg(call, key, command);
  const auto expected = v != nullptr ? channel_id(*v) : std::nullopt;
  if (channel.ok() != expected.has_value()) report("channel_arg decided wrongly", input, key);
  if (channel.ok() && channel.value().id != *expected) report("channel_arg read another id", input, key);
  if (!channel.ok()) check_refusal(channel, key, command, input);
}

void check_reply(const json& id, const zel::CommandAnswer& answer, std::string_view input) {
  const std::string reply_text = zel::reply_text(id, answer);
  // Parsing without exceptions turns broken text into a discarded value, which fails the object
  // test below.
  const json reply = json::parse(reply_text, nullptr, false);
  if (!reply.is_object()) report("reply is not a JSON object", input, reply_text);
  // The default is a string so that a reply lacking its id cannot pass for one whose id is null.
  if (reply.value("id", json("missing")) != id) report("reply carries another id", input, reply_text);
  if (reply.value("ok", json("missing")) != json(answer.ok()))
    report("reply has the wrong ok", input, reply_text);
  if (answer.ok() && reply.value("value", json("missing")) != answer.value())
    report("reply carries another value", input, reply_text);
  if (!answer.ok() && !reply.value("error", json()).is_string())
    report("reply error is not text", input, reply_text);
}

void check_message(const zel::PageRequest& message, std::string_view input) {
  // Encoded again the way the bridge's script does it, the call must read back the same.
  json request{{"id", message.id}, {"cmd", message.command}, {"args", message.args}};
  // Builds the relay's lines: id, top-frame flag, frame address, then the call as JSON. For id 7
  // in the top frame they begin "7", "true". An id that is not a number goes out as null on the
  // first line, while the JSON keeps it unchanged.
  const std::string again_text = show(message.id.is_number() ? message.id : json(nullptr)) + "\n" +
                                 (message.top_frame ? "true" : "false") + "\n" + message.frame_url + "\n" +
                                 request.dump();
  const auto again = zel::parse_relay_message(again_text);
  if (!again) report("re-encoded call does not parse", input, again_text);
  const auto& m = again.value();
  if (m.id != message.id || m.command != message.command || m.args != message.args ||
      m.frame_url != message.frame_url || m.top_frame != message.top_frame)
    report("re-encoded call parses differently", input, again_text);

  std::size_t keys = 0;
  if (message.args.is_object()) {
    for (const auto& item : message.args.items()) {
      // Checks at most 16 keys, since each one runs every decoder and a large object would slow
      // the fuzzer down.
      if (++keys > 16) break;
      check_key(message.args, item.key(), message.command, input);
    }
  }
  // Covers the missing-key path, and is the only decoder check when the arguments are not an
  // object or are empty.
  check_key(message.args, "absent key", message.command, input);

  // Sends both kinds of answer through the reply: the arguments serve as an arbitrary success
  // value, the command name as arbitrary error text.
  check_reply(message.id, zel::CommandAnswer(message.args), input);
  check_reply(message.id, zel::CommandAnswer(zel::fail(message.command)), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const auto message = zel::parse_relay_message(input);
    if (message) {
      check_message(message.value(), input);
    } else if (message.error().empty()) {
      report("refused call has an empty error", input, "");
    }

    // Runs for every input, parsed or not, because a refused call still needs an id to reply to.
    const json id = zel::relay_call_id(input);
    if (!id.is_null() && !id.is_number()) report("call id is neither null nor a number", input, show(id));
    // The error text may be any bytes, as file names in errors are.
    check_reply(id, zel::CommandAnswer(zel::fail(std::string(input))), input);
  } catch (const std::exception& e) {
    // A failed check aborts instead of throwing, so only exceptions from the code under test or
    // the JSON library arrive here.
    report("exception escaped", input, e.what());
  }
  return 0;
}
